// Queries through the library: SQL answers as typed tables, both archive
// reads, and the calculation text.
#include "tests/integration/integration_harness.h"

namespace integration {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;

class QueryTest : public IntegrationTest {};

TEST_F(QueryTest, SqlDeliversEveryTypeCodeAsItsColumnType) {
  auto admin = Connect("admin");
  admin->SQLQuery(U("CREATE TABLE ALLTYPES (B BOOLEAN, Y TINYINT, S SMALLINT, I INTEGER, F FLOAT,"
                    " D DOUBLE, T TEXT, X BLOB, W DATETIME, C CURRENCY)"),
                  U("ALLTYPES"));
  // 250 fits a byte only when it is unsigned; a signed read would give -6. 0.5 and 2.25 have exact
  // binary forms, so the checks below need no tolerance. The blob starts with a zero byte, which
  // must not be taken for its end.
  admin->SQLQuery(U("INSERT INTO ALLTYPES VALUES (1, 250, -1234, 123456789, 0.5, 2.25,"
                    " 'Grüße', x'00ff10', 86400, 19.99)"),
                  U("ALLTYPES"));
  DataTable table = admin->SQLQuery(U("SELECT * FROM ALLTYPES"), U("ALL"));
  EXPECT_EQ(table.TableName(), U("ALL"));
  // Both counts are ASSERTs because the code below indexes ten columns and row 0.
  ASSERT_EQ(table.Columns().Count(), 10);
  ASSERT_EQ(table.Rows().Count(), 1u);
  // In the column order of the CREATE TABLE. A CURRENCY column arrives as Double, so that type
  // stands at index 5 and again at index 9.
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
  // The expected value comes from the client's own conversion, so the test does not depend on how
  // DateTime stores a moment.
  EXPECT_EQ(row.Get<DateTime>(8), admin->UnixTimeToDateTime(86400));
  EXPECT_EQ(row.Get<double>(9), 19.99);
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(QueryTest, ArchiveReadsAtOneMomentAndOverAPeriod) {
  auto writer = Connect("writer");
  writer->SQLQuery(U("INSERT INTO ARCH (ID, DT, VAL, STATE) VALUES"
                     " (1, 1000, 1.0, 0), (1, 2000, 2.0, 1), (1, 3000, 3.0, 0),"
                     " (2, 1500, 20.0, 0), (3, 5000, 30.0, 0)"),
                   U("ARCH"));
  std::int32_t ids[] = {1, 2, 3};
  // Each id gives its latest row at or before 2500. Id 1 has 1000, 2000 and 3000, so 2000 is
  // chosen; id 2 has just 1500; id 3 starts at 5000 and gives no row at all, rather than an empty
  // one.
  DataTable at = writer->ProcQuery(ids, 2500, U("ARCH"));
  EXPECT_EQ(at.TableName(), U("ARCH"));
  ASSERT_EQ(at.Columns().Count(), 4);
  EXPECT_EQ(at.Columns()[0].ColumnName(), U("ID"));
  EXPECT_EQ(at.Columns()[1].Type(), CellType::DateTime);
  EXPECT_EQ(at.Columns()[2].Type(), CellType::Double);
  ASSERT_EQ(at.Rows().Count(), 2u) << "id 3 has no value before 2500";
  EXPECT_EQ(at.Rows()[0].Get<std::int32_t>(0), 1);
  EXPECT_EQ(at.Rows()[0].Get<DateTime>(1), writer->UnixTimeToDateTime(2000));
  EXPECT_EQ(at.Rows()[0].Get<double>(2), 2.0);
  EXPECT_EQ(at.Rows()[0].Get<std::int32_t>(3), 1);
  EXPECT_EQ(at.Rows()[1].Get<std::int32_t>(0), 2);
  EXPECT_EQ(at.Rows()[1].Get<double>(2), 20.0);

  // The start equals the DT of the first row and that row is returned, so the lower bound is
  // inclusive; 3000 lies past the end. The last argument limits the number of rows, and 10 is too
  // high to matter here.
  DataTable range = writer->ProcQueryPeriod(1, writer->UnixTimeToDateTime(1000),
                                            writer->UnixTimeToDateTime(2500), U("ARCH"), 10);
  ASSERT_EQ(range.Rows().Count(), 2u);
  EXPECT_EQ(range.Rows()[0].Get<double>(2), 1.0);
  EXPECT_EQ(range.Rows()[1].Get<double>(2), 2.0);
  // All three rows of id 1 lie in this period. With a limit of 1 the earliest is kept, so the
  // limit counts from the start of the period.
  DataTable limited = writer->ProcQueryPeriod(1, writer->UnixTimeToDateTime(0),
                                              writer->UnixTimeToDateTime(9999), U("ARCH"), 1);
  ASSERT_EQ(limited.Rows().Count(), 1u);
  EXPECT_EQ(limited.Rows()[0].Get<DateTime>(1), writer->UnixTimeToDateTime(1000));
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(QueryTest, CreateDataReadsTheCalcTextsInOrder) {
  zelmde_engine::PutCalcText(file(), 1, "A + B");
  zelmde_engine::PutCalcText(file(), 2, "");
  zelmde_engine::PutCalcText(file(), 3, "sqrt(C) * 2");
  auto reader = Connect("reader");
  // The argument is a position counted from zero, not the stored key: position 0 reads key 1 and
  // position 2 reads key 3.
  EXPECT_EQ(reader->CreateData(0), U("A + B"));
  EXPECT_EQ(reader->CreateData(1), U(""));
  EXPECT_EQ(reader->CreateData(2), U("sqrt(C) * 2"));
  EXPECT_EQ(reader->CreateData(3), U(""));
}

TEST_F(QueryTest, RefusedSqlGivesAnEmptyTableAndAnError) {
  auto reader = Connect("reader");
  DataTable table = reader->SQLQuery(U("SELECT * FROM NO_SUCH_TABLE"), U("X"));
  // A refused statement does not throw. The caller gets a table with the requested name and no
  // columns, and the reason comes separately as an Error notification carrying the client's ObjId.
  EXPECT_EQ(table.TableName(), U("X"));
  EXPECT_EQ(table.Columns().Count(), 0);
  auto errors = Calls(orvel_base::Received::Kind::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].objid, reader->ObjId);
  EXPECT_EQ(errors[0].err, 4);
  EXPECT_NE(Narrow(errors[0].text).find("no such table: NO_SUCH_TABLE"), std::string::npos);
}

}  // namespace
}  // namespace integration
