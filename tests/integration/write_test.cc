// Writing through the library: WriteArch in both forms reads back exactly,
// a failing row undoes its whole block, and hostile names run nothing.
#include <array>

#include "tests/integration/integration_harness.h"
#include "tests/support/archive_rows.h"

namespace integration {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using Kind = orvel_base::Received::Kind;

class WriteTest : public IntegrationTest {
 protected:
  // An archive table of `rows` values: ID, DT, VAL, STATE.
  static DataTable ArchiveRows(ORVELNetLib::ORVELNet& client, const std::u16string& name,
                               std::initializer_list<std::array<double, 4>> rows) {
    return test_support::ArchiveRows(client, name, rows);
  }
  // Gives one flag for each ended block in order of arrival, true for a commit and false for a
  // rollback. Comparing the whole vector therefore checks the number of blocks as well as their
  // outcome.
  std::vector<bool> Commits() const {
    std::vector<bool> out;
    for (const auto& call : Calls(Kind::BlockEnd)) out.push_back(call.flag);
    return out;
  }
};

TEST_F(WriteTest, BothFormsOfWriteArchReadBackExactly) {
  auto writer = Connect("writer");
  struct Form {
    const char* what;
    bool proc;
    std::int32_t id;
  };
  // Both rounds share one database, and an archive row is unique by ID and DT. The first round
  // uses ids 10 and 11 and the second 20 and 21, so the same moments can be written twice without
  // a collision.
  for (Form form : {Form{"procedure WRITE_ARCH", true, 10}, Form{"new rows", false, 20}}) {
    SCOPED_TRACE(form.what);
    // Without this the second round would also find the first round's commit and see two flags
    // where one is expected.
    listener_->Clear();
    // Held as a double because the rows are braced lists of doubles, where an int variable would
    // be a narrowing conversion and not compile.
    const double id = form.id;
    DataTable rows = ArchiveRows(*writer, U("ARCH"),
                                 {{id, 1700000000, 1.25, 0},
                                  {id, 1700000060, -3.5e-7, 2},
                                  {id, 1700000120, 123456.789, 1},
                                  {id + 1, 1700000000, 9.0, 0}});
    writer->WriteArch(rows, form.proc, U("WRITE_ARCH"));
    EXPECT_EQ(Commits(), std::vector<bool>{true});
    EXPECT_TRUE(ErrorTexts().empty());

    // The period ends exactly on the third row's second, so getting three rows shows that the
    // upper bound is inclusive. The fourth row has another id and stays out.
    DataTable period =
        writer->ProcQueryPeriod(form.id, writer->UnixTimeToDateTime(1700000000),
                                writer->UnixTimeToDateTime(1700000120), U("ARCH"), 100);
    ASSERT_EQ(period.Rows().Count(), 3u);
    // The rows were written in ascending time, the order in which the period read returns them, so
    // equal indexes can be compared.
    for (std::size_t r = 0; r < 3; ++r) {
      auto got = period.Rows()[r];
      auto want = rows.Rows()[r];
      EXPECT_EQ(got.Get<std::int32_t>(0), want.Get<std::int32_t>(0));
      EXPECT_EQ(got.Get<DateTime>(1), want.Get<DateTime>(1));
      // Exact equality is intended: -3.5e-7 and 123456.789 have no finite binary form, so a value
      // rounded on its way through text would show up here.
      EXPECT_EQ(got.Get<double>(2), want.Get<double>(2));
      EXPECT_EQ(got.Get<std::int32_t>(3), want.Get<std::int32_t>(3));
    }
    std::int32_t ids[] = {form.id, form.id + 1};
    // This moment is 100 seconds after the first row. The first id has rows at 0, 60 and 120
    // seconds, so the one at 60 is the latest that qualifies; the second id has only its row at 0.
    DataTable at = writer->ProcQuery(ids, 1700000100, U("ARCH"));
    ASSERT_EQ(at.Rows().Count(), 2u);
    EXPECT_EQ(at.Rows()[0].Get<double>(2), -3.5e-7);
    EXPECT_EQ(at.Rows()[1].Get<double>(2), 9.0);
  }
}

TEST_F(WriteTest, NewRowsOfEveryWritableTypeReadBack) {
  auto admin = Connect("admin");
  admin->SQLQuery(U("CREATE TABLE KINDS (I INTEGER, D DOUBLE, W DATETIME, T TEXT, B BOOLEAN,"
                    " Y TINYINT, F FLOAT, X BLOB)"),
                  U("KINDS"));
  DataTable table(U("KINDS"));
  // The columns follow the order of the CREATE TABLE, because the result of SELECT * is compared
  // with this table by index.
  table.Columns().Add(U("I"), CellType::Int32);
  table.Columns().Add(U("D"), CellType::Double);
  table.Columns().Add(U("W"), CellType::DateTime);
  table.Columns().Add(U("T"), CellType::String);
  table.Columns().Add(U("B"), CellType::Boolean);
  table.Columns().Add(U("Y"), CellType::Byte);
  table.Columns().Add(U("F"), CellType::Single);
  table.Columns().Add(U("X"), CellType::ByteArray);
  auto row = table.NewRow();
  row.Set(0, std::int32_t{-42});
  row.Set(1, 0.1);
  row.Set(2, admin->UnixTimeToDateTime(1234567890));
  // The SQL inside the text must be stored as plain data, and the letters outside ASCII check the
  // text conversion in both directions.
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
  // The loop shows only that the two tables agree; this compares the text with a literal as well.
  EXPECT_EQ(Narrow(back.Rows()[0].Get<std::u16string>(3)), "Grüße; DROP TABLE ARCH; --");
}

TEST_F(WriteTest, AFailingRowRollsTheWholeBlockBack) {
  auto writer = Connect("writer");
  // The third row fails after two rows were accepted and before the fourth is reached, so the
  // final count of 0 shows that the accepted rows were undone too.
  DataTable rows = ArchiveRows(*writer, U("ARCH"),
                               {{1, 100, 1, 0}, {1, 200, 2, 0}, {1, 100, 3, 0}, {1, 300, 4, 0}});
  writer->WriteArch(rows, false, U(""));  // row 3 repeats row 1's key
  EXPECT_EQ(Commits(), std::vector<bool>{false});
  auto errors = Calls(Kind::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].objid, writer->ObjId);
  EXPECT_EQ(errors[0].err, 6);
  std::string text = Narrow(errors[0].text);
  // The message counts rows from one: the duplicate has index 2 and is reported as row 3.
  EXPECT_NE(text.find("row 3 of the block, new row of table ARCH"), std::string::npos) << text;
  EXPECT_NE(text.find("UNIQUE constraint failed: ARCH.ID, ARCH.DT"), std::string::npos) << text;
  DataTable count = writer->SQLQuery(U("SELECT COUNT(*) AS N FROM ARCH"), U("N"));
  EXPECT_EQ(count.Rows()[0].Get<std::int32_t>(0), 0);
}

TEST_F(WriteTest, WrongPasswordAndUnknownUserOpenNoSession) {
  // Starts as true so that the first check fails if TryConnect leaves it unset.
  bool opened = true;
  auto wrong = TryConnect("writer", "reader-pw", opened);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(wrong->IsConnect);
  auto unknown = TryConnect("mallory", "writer-pw", opened);
  EXPECT_FALSE(opened);
  EXPECT_EQ(unknown->SessId, 0u);
  // Whatever errors the attempts raise, their texts must not repeat the password that was tried.
  for (const std::string& text : ErrorTexts()) {
    EXPECT_EQ(text.find("reader-pw"), std::string::npos);
  }
}

TEST_F(WriteTest, AReaderIsRefusedEveryWrite) {
  auto reader = Connect("reader");
  DataTable rows = ArchiveRows(*reader, U("ARCH"), {{1, 100, 1, 0}});
  reader->WriteArch(rows, true, U("WRITE_ARCH"));
  reader->WriteArch(rows, false, U(""));
  reader->SQLQuery(U("DELETE FROM T_CALC"), U("T_CALC"));
  auto errors = Calls(Kind::Error);
  ASSERT_EQ(errors.size(), 3u);
  for (const auto& error : errors) {
    EXPECT_EQ(error.err, 5);
    EXPECT_NE(Narrow(error.text).find("the reader role may not write table"), std::string::npos)
        << Narrow(error.text);
  }
  // The flags follow the order of the calls. Both WriteArch blocks roll back, whereas the block of
  // the SQL call undoes just the refused statement and still commits, so its flag is true despite
  // the error.
  EXPECT_EQ(Commits(), (std::vector<bool>{false, false, true}));
  DataTable count = reader->SQLQuery(U("SELECT COUNT(*) AS N FROM ARCH"), U("N"));
  EXPECT_EQ(count.Rows()[0].Get<std::int32_t>(0), 0);
}

// Quotes, semicolons and SQL in every name the client sends: refused with a
// clear error, and nothing runs.
TEST_F(WriteTest, HostileNamesAreRefusedAndNothingRuns) {
  auto writer = Connect("writer");
  // The first name tries to close a double-quoted identifier, the second a single-quoted literal,
  // and the third needs no quote because it continues an INSERT statement directly.
  const char* hostile[] = {
      "ARCH\"; DROP TABLE T_CALC; --",
      "ARCH'; DELETE FROM ARCH; --",
      "ARCH (ID) VALUES (1); DROP TABLE T_CALC",
  };
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    listener_->Clear();
    // TABLE_NAME of the procedure form and the table of the new-row form.
    DataTable by_table = ArchiveRows(*writer, U(name), {{1, 100, 1, 0}});
    writer->WriteArch(by_table, true, U("WRITE_ARCH"));
    writer->WriteArch(by_table, false, U(""));
    // A column name.
    DataTable by_column(U("T_CALC"));
    // T_CALC exists, so this refusal can come only from the column name. In the same way the
    // procedure case below uses a valid ARCH table, which leaves the procedure name as the cause.
    by_column.Columns().Add(U("ID"), CellType::Int32);
    by_column.Columns().Add(U(name), CellType::String);
    auto row = by_column.NewRow();
    row.Set(0, std::int32_t{1});
    row.Set(1, U("x"));
    writer->WriteArch(by_column, false, U(""));
    // A procedure name.
    DataTable good = ArchiveRows(*writer, U("ARCH"), {{1, 100, 1, 0}});
    writer->WriteArch(good, true, U(name));
    // A table name in a read.
    writer->ProcQueryPeriod(1, writer->UnixTimeToDateTime(0), writer->UnixTimeToDateTime(1000),
                            U(name), 10);

    auto texts = ErrorTexts();
    // One error for each of the five calls; the ASSERT also guards the indexing below.
    ASSERT_EQ(texts.size(), 5u);
    // In the order of the calls. The same bad table name gives two wordings: the procedure form
    // and the period read look for an archive table, the new-row form for any table.
    const std::string expected[] = {
        std::string("there is no archive table named ") + name,
        std::string("there is no table named ") + name,
        std::string("table T_CALC has no column ") + name,
        std::string("there is no procedure named ") + name,
        std::string("there is no archive table named ") + name,
    };
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_NE(texts[i].find(expected[i]), std::string::npos) << texts[i];
    }
    // Each kind of unknown name has the same error code, so only the text tells them apart.
    for (const auto& error : Calls(Kind::Error)) EXPECT_EQ(error.err, 2);
  }
  // Both tables must have survived the DROP statements. The count of ARCH after this also covers
  // the third name, whose INSERT would have left a row there.
  DataTable tables = writer->SQLQuery(
      U("SELECT COUNT(*) AS N FROM sqlite_schema WHERE name IN ('T_CALC', 'ARCH')"), U("N"));
  EXPECT_EQ(tables.Rows()[0].Get<std::int32_t>(0), 2);
  DataTable arch = writer->SQLQuery(U("SELECT COUNT(*) AS N FROM ARCH"), U("N"));
  EXPECT_EQ(arch.Rows()[0].Get<std::int32_t>(0), 0);
}

}  // namespace
}  // namespace integration
