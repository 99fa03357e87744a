// What only the SQLite store shows, beside the suite both stores run: its
// SQL type names (BOOLEAN, TINYINT, DATETIME, CURRENCY, ...) as the type
// codes of typed tables and of every writable column, and RAISE_EVENT, its
// SQL function for events of any name.
#include <thread>

#include "tests/server/backend_fixture.h"

namespace server_tests {
namespace {

using ORVELBase::EnumTypeField;

// Adds nothing to BackendTest; the separate suite name lets the instantiation at the end bind
// these tests to Store::Sqlite alone.
class SqliteOnly : public BackendTest {};

TEST_P(SqliteOnly, SqlDeliversEveryTypeCodeAsItsColumnType) {
  auto admin = Connect("admin");
  admin->SQLQuery(U("CREATE TABLE ALLTYPES (B BOOLEAN, Y TINYINT, S SMALLINT, I INTEGER, F FLOAT,"
                    " D DOUBLE, T TEXT, X BLOB, W DATETIME, C CURRENCY)"),
                  U("ALLTYPES"));
  // 250 would not fit a signed byte, and the blob opens with a zero byte, so a reader that stopped
  // at NUL would return it empty. 0.5 and 2.25 are exact in binary, so plain equality holds.
  admin->SQLQuery(U("INSERT INTO ALLTYPES VALUES (1, 250, -1234, 123456789, 0.5, 2.25,"
                    " 'Grüße', x'00ff10', 86400, 19.99)"),
                  U("ALLTYPES"));
  DataTable table = admin->SQLQuery(U("SELECT * FROM ALLTYPES"), U("ALL"));
  EXPECT_EQ(table.TableName(), U("ALL"));
  // ASSERT, not EXPECT: the code below indexes ten columns and row 0, which must exist first.
  ASSERT_EQ(table.Columns().Count(), 10);
  ASSERT_EQ(table.Rows().Count(), 1u);
  // In the column order of CREATE TABLE. CURRENCY has no cell type of its own here and is expected
  // as Double, like DOUBLE.
  const CellType types[] = {CellType::Boolean, CellType::Byte,      CellType::Int16,
                            CellType::Int32,   CellType::Single,    CellType::Double,
                            CellType::String,  CellType::ByteArray, CellType::DateTime,
                            CellType::Double};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.Columns()[i].Type(), types[i]);
  }
  auto row = table.Rows()[0];
  EXPECT_EQ(row.Get<bool>(0), true);
  EXPECT_EQ(row.Get<std::uint8_t>(1), 250);
  EXPECT_EQ(row.Get<std::int16_t>(2), -1234);
  EXPECT_EQ(row.Get<std::int32_t>(3), 123456789);
  EXPECT_EQ(row.Get<float>(4), 0.5f);
  EXPECT_EQ(row.Get<double>(5), 2.25);
  EXPECT_EQ(row.Get<std::u16string>(6), U("Grüße"));
  EXPECT_EQ(row.Get<ORVELNetLib::ByteArray>(7), (ORVELNetLib::ByteArray{0x00, 0xff, 0x10}));
  // 86400 is one day after the Unix epoch. The expected value goes through the client's own
  // conversion, so the test does not fix a date-time representation itself.
  EXPECT_EQ(row.Get<DateTime>(8), admin->UnixTimeToDateTime(86400));
  EXPECT_EQ(row.Get<double>(9), 19.99);
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_P(SqliteOnly, NewRowsOfEveryWritableTypeReadBack) {
  auto admin = Connect("admin");
  admin->SQLQuery(U("CREATE TABLE KINDS (I INTEGER, D DOUBLE, W DATETIME, T TEXT, B BOOLEAN,"
                    " Y TINYINT, F FLOAT, X BLOB)"),
                  U("KINDS"));
  DataTable table(U("KINDS"));
  // Same order as in CREATE TABLE, because SELECT * returns columns in declared order and the loop
  // below compares them by index.
  table.Columns().Add(U("I"), CellType::Int32);
  table.Columns().Add(U("D"), CellType::Double);
  table.Columns().Add(U("W"), CellType::DateTime);
  table.Columns().Add(U("T"), CellType::String);
  table.Columns().Add(U("B"), CellType::Boolean);
  table.Columns().Add(U("Y"), CellType::Byte);
  table.Columns().Add(U("F"), CellType::Single);
  table.Columns().Add(U("X"), CellType::ByteArray);
  // The row already belongs to the table: nothing adds it later, yet table.Rows()[0] is read
  // below.
  auto row = table.NewRow();
  row.Set(0, std::int32_t{-42});
  row.Set(1, 0.1);
  row.Set(2, admin->UnixTimeToDateTime(1234567890));
  // Semicolons, a statement and a comment marker must arrive as plain data, not as SQL.
  row.Set(3, U("Grüße; DROP TABLE ARCH; --"));
  row.Set(4, true);
  row.Set(5, std::uint8_t{7});
  row.Set(6, 1.5f);
  row.Set(7, ORVELNetLib::ByteArray{1, 0, 2});
  admin->WriteArch(table, false, U(""));
  EXPECT_TRUE(ErrorTexts().empty());
  DataTable back = admin->SQLQuery(U("SELECT * FROM KINDS"), U("KINDS"));
  ASSERT_EQ(back.Rows().Count(), 1u);
  ASSERT_EQ(back.Columns().Count(), 8);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.Columns()[i].Type(), table.Columns()[i].Type());
    EXPECT_EQ(back.Rows()[0].Value(i), table.Rows()[0].Value(i));
  }
  // Compares with a narrow literal, since the loop only shows that the text read back equals the
  // text sent.
  EXPECT_EQ(Narrow(back.Rows()[0].Get<std::u16string>(3)), "Grüße; DROP TABLE ARCH; --");
}

TEST_P(SqliteOnly, CustomEventsFromSqlReachOnlyTheirSubscribers) {
  auto listener = Connect("reader");
  // Subscribes before anything is raised, so that OTHER's absence below comes from its name and
  // not from timing.
  listener->EventConn(U("ALARM"), U(""));
  auto writer = Connect("writer");
  writer->SQLQuery(U("SELECT RAISE_EVENT('OTHER', 'A', 1)"), U("X"));
  // After the event name come pairs of field and value. A field may carry a type: 'LEVEL SMALLINT'
  // with 3 arrives as Small, while the untyped 'TEXT' with a string arrives as Text.
  writer->SQLQuery(U("SELECT RAISE_EVENT('ALARM', 'TEXT', 'pump 3 hot', 'LEVEL SMALLINT', 3)"),
                   U("X"));
  ASSERT_TRUE(listener_->WaitFor(4, std::chrono::seconds(10)));  // 2 block ends + 2 fields
  // WaitFor can return as soon as the fourth call is in; the pause lets a stray extra one arrive
  // and spoil the count below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto calls = Calls(Kind::CliEvent);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].event.Evn, U("ALARM"));
  EXPECT_EQ(calls[0].event.FldValue.typeField, EnumTypeField::Text);
  EXPECT_EQ(calls[0].event.FldValue.vText, U("pump 3 hot"));
  EXPECT_EQ(calls[1].event.FldValue.typeField, EnumTypeField::Small);
  EXPECT_EQ(calls[1].event.FldValue.vSmall, 3);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteOnly, ::testing::Values(Store::Sqlite), StoreName);

}  // namespace
}  // namespace server_tests
