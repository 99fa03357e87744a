// The engine's contract through the library, once per storage backend (the
// SQLite file and the PostgreSQL server), so the two cannot drift: writes in
// both forms read back exactly, replacement, all-or-nothing blocks, bulk
// reads of many ids, range limits, roles, hostile names, calculation texts,
// the administration and events.
#include <algorithm>
#include <array>
#include <thread>

#include "tests/server/backend_fixture.h"
#include "tests/support/archive_rows.h"
#include "tests/support/process.h"

namespace server_tests {
namespace {


using test_support::ArchiveRows;

// Runs one set of tests against either store, chosen by the test parameter. A test opens clients
// through the fixture, writes or queries with them, and then checks two things: the tables the
// calls return, and the calls the shared listener recorded (block ends, errors, event fields).
// Those recordings pile up over a test, so it clears the listener before the step whose calls it
// counts. Failures are not thrown by client calls here; they show up as recorded errors, blocks
// ended without commit and empty tables. Only the administration calls are expected to throw.
class BothBackends : public BackendTest {
 protected:
  bool OnSqlite() const { return GetParam() == Store::Sqlite; }
  // One flag per ended block in the order recorded, true for a commit. Comparing the result with
  // {true} therefore checks two things: that exactly one block ended and that it was committed.
  std::vector<bool> Commits() const {
    std::vector<bool> out;
    for (const auto& call : Calls(Kind::BlockEnd)) out.push_back(call.flag);
    return out;
  }
  // Runs tests/server/event_writer_main.cc as the writer: `count` values of
  // `id` in one block. Its exit status.
  int RunEventWriter(int id, int count) {
    const std::string host = Narrow(db().host());
    const std::string port = std::to_string(db().port());
    const std::string user = db().UserName("writer");
    test_support::ProcessOptions options;
    options.args = {host, port, user, std::to_string(id), std::to_string(count)};
    options.env = test_support::InheritedEnvironment();
    // The password goes through the environment, because command-line arguments can be read from a
    // process listing. It is added on top of the inherited variables, which the child process may
    // need to start at all.
    options.env["ORVEL_TEST_PASSWORD"] = TestDatabase::Password("writer");
    const test_support::ProcessResult result =
        test_support::RunProcess(EVENT_WRITER, options, std::chrono::seconds(60));
    // Records the writer's own error output on failure. The status is returned as well, so that a
    // caller can stop at once and not wait for events that will never come.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.exitStatus;
  }
  // Counts the stored rows of one id in ARCH between Unix time 0 and twice kT0, which covers the
  // moments near kT0 that the tests write. The limit of -1 means no limit, so the count is not cut
  // short.
  std::size_t Count(ORVELNetLib::ORVELNet& client, std::int32_t id) {
    return client
        .ProcQueryPeriod(id, client.UnixTimeToDateTime(0), client.UnixTimeToDateTime(2 * kT0),
                         U("ARCH"), -1)
        .Rows()
        .Count();
  }
};

TEST_P(BothBackends, BothFormsOfWriteArchReadBackExactly) {
  auto writer = Connect("writer");
  struct Form {
    const char* what;
    bool proc;
    std::int32_t id;
  };
  // Each form gets its own ids, 10 and 11 or 20 and 21, so the second pass cannot pass by reading
  // rows the first one stored.
  for (Form form : {Form{"procedure WRITE_ARCH", true, 10}, Form{"new rows", false, 20}}) {
    SCOPED_TRACE(form.what);
    listener_->Clear();
    const double id = form.id;
    // The ids are doubles because a row is given as four doubles: id, Unix seconds, value and
    // state. The row of id + 1 is there to show that the period read below leaves other ids out.
    DataTable rows = ArchiveRows(*writer, U("ARCH"),
                                 {{id, kT0, 1.25, 0},
                                  {id, kT0 + 60, -3.5e-7, 2},
                                  {id, kT0 + 120, 123456.789, 1},
                                  {id + 1, kT0, 9.0, 0}});
    writer->WriteArch(rows, form.proc, U("WRITE_ARCH"));
    EXPECT_EQ(Commits(), std::vector<bool>{true});
    // The streamed text is evaluated only when the check fails, that is when there is at least one
    // error, so indexing element 0 does not touch an empty list.
    EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];

    DataTable period =
        writer->ProcQueryPeriod(form.id, writer->UnixTimeToDateTime(kT0),
                                writer->UnixTimeToDateTime(kT0 + 120), U("ARCH"), 100);
    ASSERT_EQ(period.Columns().Count(), 4);
    EXPECT_EQ(period.Columns()[0].Type(), CellType::Int32);
    EXPECT_EQ(period.Columns()[1].Type(), CellType::DateTime);
    EXPECT_EQ(period.Columns()[2].Type(), CellType::Double);
    EXPECT_EQ(period.Columns()[3].Type(), CellType::Int32);
    // The upper end, kT0 + 120, is itself inside the period, so all three rows of this id come
    // back. They are in time order, which is also the order written, so row r can be compared with
    // row r below.
    ASSERT_EQ(period.Rows().Count(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
      SCOPED_TRACE(r);
      auto got = period.Rows()[r];
      auto want = rows.Rows()[r];
      EXPECT_EQ(got.Get<std::int32_t>(0), want.Get<std::int32_t>(0));
      EXPECT_EQ(got.Get<DateTime>(1), want.Get<DateTime>(1));
      // Exact equality is meant: a value such as 123456.789 has no exact binary form, so any
      // rounding on the way to the store and back would show here.
      EXPECT_EQ(got.Get<double>(2), want.Get<double>(2));
      EXPECT_EQ(got.Get<std::int32_t>(3), want.Get<std::int32_t>(3));
    }
    std::int32_t ids[] = {form.id, form.id + 1};
    // A read at one moment gives each id its latest value at or before it. At kT0 + 100 that is
    // the row of kT0 + 60 for the first id, since kT0 + 120 is still ahead, and the row of kT0 for
    // the second.
    DataTable at = writer->ProcQuery(ids, kT0 + 100, U("ARCH"));
    ASSERT_EQ(at.Rows().Count(), 2u);
    EXPECT_EQ(at.Rows()[0].Get<double>(2), -3.5e-7);
    EXPECT_EQ(at.Rows()[1].Get<double>(2), 9.0);
  }
  // MIN and MAX of DT are date-times on both backends, aliased or not.
  DataTable span =
      writer->SQLQuery(U("SELECT MIN(DT), max(a.DT) AS last FROM ARCH a WHERE ID = 10"), U("SPAN"));
  ASSERT_EQ(span.Columns().Count(), 2);
  EXPECT_EQ(span.Columns()[0].Type(), CellType::DateTime);
  EXPECT_EQ(span.Columns()[1].Type(), CellType::DateTime);
  ASSERT_EQ(span.Rows().Count(), 1u);
  EXPECT_EQ(span.Rows()[0].Get<DateTime>(0), writer->UnixTimeToDateTime(kT0));
  EXPECT_EQ(span.Rows()[0].Get<DateTime>(1), writer->UnixTimeToDateTime(kT0 + 120));
}

// Small blocks go row by row, large ones as one bulk write: both replace,
// and within one block the last value of a moment wins.
TEST_P(BothBackends, WriteArchReplacesTheValueOfTheSameMoment) {
  auto writer = Connect("writer");
  // With the repeated row added below, the blocks hold 4 and 201 rows, one for each way of
  // writing. The ids are 103 and 300, so the two passes do not share keys.
  for (int rows : {3, 200}) {
    SCOPED_TRACE(rows);
    const double id = 100 + rows;
    // Stores a value at kT0 first, so the block meets both a key that is already in the table and
    // one that is repeated within the block itself.
    writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{id, kT0, 1.0, 0}}), true, U("WRITE_ARCH"));
    std::vector<std::array<double, 4>> block;
    for (int i = 0; i < rows; ++i) block.push_back({id, double(kT0 + i), 10.0 + i, 0});
    block.push_back({id, kT0, -1.0, 7});  // the first moment again, last in the block
    listener_->Clear();
    writer->WriteArch(ArchiveRows(*writer, U("ARCH"), block), true, U("WRITE_ARCH"));
    EXPECT_EQ(Commits(), std::vector<bool>{true});
    EXPECT_TRUE(ErrorTexts().empty());
    std::int32_t ids[] = {static_cast<std::int32_t>(id)};
    DataTable at = writer->ProcQuery(ids, kT0, U("ARCH"));
    ASSERT_EQ(at.Rows().Count(), 1u);
    // Three values compete for kT0: 1.0 from the earlier write, 10.0 from the start of the block
    // and -1.0 from its end. The last one must win, together with its state 7.
    EXPECT_EQ(at.Rows()[0].Get<double>(2), -1.0);
    EXPECT_EQ(at.Rows()[0].Get<std::int32_t>(3), 7);
    // The block of 4 rows covers 3 moments and the one of 201 covers 200. A count above `rows`
    // would mean that a replaced value was kept beside the new one.
    EXPECT_EQ(Count(*writer, static_cast<std::int32_t>(id)), static_cast<std::size_t>(rows));
  }
}

// A new row whose key exists fails the whole block, small or bulk: nothing
// of it is stored, the block ends without commit and the error is a
// constraint's.
TEST_P(BothBackends, AFailingRowUndoesItsWholeBlock) {
  auto writer = Connect("writer");
  for (int rows : {2, 3000}) {
    SCOPED_TRACE(rows);
    const double id = 1000 + rows;
    // Takes the key of the block's last row in advance. For the block of 2 that is kT0 + 1, so row
    // one is acceptable by itself and must still be undone when row two fails.
    writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{id, double(kT0 + rows - 1), 1.0, 0}}),
                      false, U(""));
    std::vector<std::array<double, 4>> block;
    for (int i = 0; i < rows; ++i) block.push_back({id, double(kT0 + i), double(i), 0});
    listener_->Clear();
    writer->WriteArch(ArchiveRows(*writer, U("ARCH"), block), false, U(""));
    EXPECT_EQ(Commits(), std::vector<bool>{false});
    // One error for the whole block, not one per row, even when it holds 3000 rows.
    EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{6});
    // What remains is the single row stored before the block.
    EXPECT_EQ(Count(*writer, static_cast<std::int32_t>(id)), 1u);
  }
  // The error names the table (on SQLite the row too) and goes to the
  // writing object.
  listener_->Clear();
  // Here the clash lies inside the block and the table holds nothing for id 1. Row 4 has a free
  // key but must not be stored either, so the count at the end is 0.
  writer->WriteArch(
      ArchiveRows(*writer, U("ARCH"),
                  {{1, kT0, 1, 0}, {1, kT0 + 1, 2, 0}, {1, kT0, 3, 0}, {1, kT0 + 2, 4, 0}}),
      false, U(""));  // row 3 repeats row 1's key
  EXPECT_EQ(Commits(), std::vector<bool>{false});
  auto errors = Calls(Kind::Error);
  ASSERT_EQ(errors.size(), 1u);
  // The listener is shared by the clients of a test, so the object id is what tells whose write
  // failed.
  EXPECT_EQ(errors[0].objid, writer->ObjId);
  EXPECT_EQ(errors[0].err, 6);
  const std::string text = Narrow(errors[0].text);
  // SQLite reports the clash on the very row that causes it, so its text can give the row's number
  // and the key columns.
  if (OnSqlite()) {
    EXPECT_NE(text.find("row 3 of the block, new row of table ARCH"), std::string::npos) << text;
    EXPECT_NE(text.find("UNIQUE constraint failed: ARCH.ID, ARCH.DT"), std::string::npos) << text;
  } else {
    // The server checks the key when the block commits: it names the table.
    EXPECT_NE(text.find("violates unique constraint"), std::string::npos) << text;
    EXPECT_NE(text.find("(table arch)"), std::string::npos) << text;
  }
  EXPECT_EQ(Count(*writer, 1), 0u);
}

TEST_P(BothBackends, ReadArchAnswersThousandsOfIdsInOneCall) {
  auto writer = Connect("writer");
  constexpr int kIds = 3000;
  std::vector<std::array<double, 4>> rows;
  for (int id = 0; id < kIds; ++id) {
    // Leaves out 0, 3, 6 and so on, which is 1000 of the 3000 ids, so each read below must give
    // 2000 rows.
    if (id % 3 == 0) continue;  // no value at all
    rows.push_back({double(id), double(kT0), double(id), 0});
    rows.push_back({double(id), double(kT0 + 10), id + 0.5, 1});
  }
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), rows), true, U("WRITE_ARCH"));
  std::vector<std::int32_t> ids;
  // The ids are asked for from 2999 down to 0. The answer must follow the order of the request,
  // which the loop below relies on, and not the order of the keys in the table.
  for (int id = kIds - 1; id >= 0; --id) ids.push_back(id);  // any order
  // kT0 + 5 lies between the two values of an id and must find the first. kT0 + 10 is exactly the
  // moment of the second, which already counts.
  DataTable before = writer->ProcQuery(ids, kT0 + 5, U("ARCH"));
  DataTable after = writer->ProcQuery(ids, kT0 + 10, U("ARCH"));
  ASSERT_EQ(before.Rows().Count(), 2000u);
  ASSERT_EQ(after.Rows().Count(), 2000u);
  // `r` walks the answer and moves on only for ids that have a value, because an id without one
  // gets no row, not even an empty one. Id 2999 is row 0, 2998 is row 1, 2997 is skipped and 2996
  // is row 2.
  std::size_t r = 0;
  for (std::int32_t id : ids) {
    if (id % 3 == 0) continue;
    SCOPED_TRACE(id);
    EXPECT_EQ(before.Rows()[r].Get<std::int32_t>(0), id);
    EXPECT_EQ(before.Rows()[r].Get<double>(2), double(id));
    EXPECT_EQ(after.Rows()[r].Get<double>(2), id + 0.5);
    EXPECT_EQ(after.Rows()[r].Get<std::int32_t>(3), 1);
    ++r;
  }
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_P(BothBackends, ReadArchRangeKeepsItsLimit) {
  auto writer = Connect("writer");
  std::vector<std::array<double, 4>> rows;
  for (int i = 0; i < 50; ++i) rows.push_back({7, double(kT0 + i), double(i), 0});
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), rows), true, U("WRITE_ARCH"));
  struct Case {
    std::int32_t limit;
    std::size_t rows;
  };
  // A limit of 0 gives no rows and -1 gives all of them. A limit above the number stored, 1000
  // against 50, is no error.
  for (Case c :
       {Case{0, 0}, Case{1, 1}, Case{10, 10}, Case{50, 50}, Case{1000, 50}, Case{-1, 50}}) {
    SCOPED_TRACE(c.limit);
    DataTable range =
        writer->ProcQueryPeriod(7, writer->UnixTimeToDateTime(kT0),
                                writer->UnixTimeToDateTime(kT0 + 49), U("ARCH"), c.limit);
    ASSERT_EQ(range.Rows().Count(), c.rows);
    // The value equals the offset from kT0, so this also shows which rows a limit keeps: the
    // earliest ones, in time order. A limit of 10 gives the values 0 to 9.
    for (std::size_t r = 0; r < c.rows; ++r) EXPECT_EQ(range.Rows()[r].Get<double>(2), double(r));
  }
  DataTable inner = writer->ProcQueryPeriod(7, writer->UnixTimeToDateTime(kT0 + 10),
                                            writer->UnixTimeToDateTime(kT0 + 12), U("ARCH"), 100);
  // The values at kT0 + 10, + 11 and + 12 qualify; leaving out either end would give 2.
  ASSERT_EQ(inner.Rows().Count(), 3u) << "both ends are inside";
  EXPECT_EQ(inner.Rows()[0].Get<double>(2), 10.0);
}

TEST_P(BothBackends, RolesAreEnforcedAndWrongLoginsRefused) {
  // Starts as true so that the false checked below can only have come from the login attempt.
  bool opened = true;
  auto wrong = TryConnect("writer", "reader-pw", opened);
  EXPECT_FALSE(opened) << "wrong password";
  EXPECT_FALSE(wrong->IsConnect);
  auto unknown = TryConnect("nobody", "writer-pw", opened);
  EXPECT_FALSE(opened) << "unknown user";
  // A refused login still returns a client object, one without a session: its session id is 0.
  EXPECT_EQ(unknown->SessId, 0u);
  for (const std::string& text : ErrorTexts()) {
    EXPECT_EQ(text.find("reader-pw"), std::string::npos) << "no password in an error text";
    EXPECT_EQ(text.find("writer-pw"), std::string::npos) << "no password in an error text";
  }

  // A reader is refused every write, in either form and by SQL.
  auto reader = Connect("reader");
  // Drops the errors of the refused logins, so that the codes counted below belong to the four
  // writes alone.
  listener_->Clear();
  DataTable one = ArchiveRows(*reader, U("ARCH"), {{5, double(kT0), 1.0, 0}});
  reader->WriteArch(one, true, U("WRITE_ARCH"));
  reader->WriteArch(one, false, U(""));
  reader->SQLQuery(U("DELETE FROM T_CALC"), U("T_CALC"));
  reader->SQLQuery(U("DELETE FROM ARCH"), U("X"));
  // One refusal for each of the four attempts: two forms of WriteArch and two DELETE statements.
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{5, 5, 5, 5}));
  if (OnSqlite()) {
    for (const std::string& text : ErrorTexts()) {
      EXPECT_NE(text.find("the reader role may not write table"), std::string::npos) << text;
    }
    // A refused WriteArch ends its block without commit. A refused SQL statement ends its block
    // with the flag true on SQLite, so for SQL the error tells of the refusal and the flag does
    // not.
    EXPECT_EQ(Commits(), (std::vector<bool>{false, false, true, true}));
  }
  EXPECT_EQ(Count(*reader, 5), 0u);

  auto writer = Connect("writer");
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{5, double(kT0), 1.0, 0}}), true,
                    U("WRITE_ARCH"));
  std::int32_t ids[] = {5};
  // The reader's session has stayed open through its refusals and sees what the writer has just
  // committed.
  EXPECT_EQ(reader->ProcQuery(ids, kT0, U("ARCH")).Rows().Count(), 1u) << "a reader reads";
  listener_->Clear();
  writer->SQLQuery(U("CREATE TABLE NOTES (ID INTEGER)"), U("X"));
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{5}) << "a writer changes no schema";
}

// Quotes, semicolons and SQL in every name the client sends: refused with a
// clear error naming it, and nothing runs.
TEST_P(BothBackends, HostileNamesAreRefusedAndNothingRuns) {
  auto writer = Connect("writer");
  // The one value that must survive. The attempts below aim at the same id and moment with 2.0 and
  // 3.0, so a write that got through would replace it and be seen at the end.
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{1, double(kT0), 1.0, 0}}), true,
                    U("WRITE_ARCH"));
  // NO_SUCH_TABLE is an ordinary name that does not exist. It must get the same code and the same
  // texts as the names that carry quotes or SQL.
  const char* hostile[] = {
      "ARCH; DROP TABLE ARCH",
      "ARCH\" --",
      "NO_SUCH_TABLE",
      "arch'",
      "ARCH\"; DROP TABLE T_CALC; --",
      "ARCH'; DELETE FROM ARCH; --",
      "ARCH (ID) VALUES (1); DROP TABLE T_CALC",
  };
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    listener_->Clear();
    // TABLE_NAME of the procedure form and the table of the new-row form.
    DataTable by_table = ArchiveRows(*writer, U(name), {{1, double(kT0), 2.0, 0}});
    writer->WriteArch(by_table, true, U("WRITE_ARCH"));
    writer->WriteArch(by_table, false, U(""));
    // A column name.
    DataTable by_column(U("T_CALC"));
    // ID is a real column of T_CALC, so the second column is the only thing in this block that can
    // be refused.
    by_column.Columns().Add(U("ID"), CellType::Int32);
    by_column.Columns().Add(U(name), CellType::String);
    auto row = by_column.NewRow();
    row.Set(0, std::int32_t{1});
    row.Set(1, U("x"));
    writer->WriteArch(by_column, false, U(""));
    // A procedure name.
    writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{1, double(kT0), 3.0, 0}}), true, U(name));
    // A table name in both reads.
    std::int32_t ids[] = {1};
    writer->ProcQuery(ids, kT0, U(name));
    writer->ProcQueryPeriod(1, writer->UnixTimeToDateTime(0), writer->UnixTimeToDateTime(2 * kT0),
                            U(name), 10);

    // Six calls per name, each refused with code 2: two writes with the name as table, one with it
    // as column, one with it as procedure, and two reads.
    EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{2, 2, 2, 2, 2, 2}));
    const auto texts = ErrorTexts();
    ASSERT_EQ(texts.size(), 6u);
    // In the order of the calls above. The texts for the two forms of write differ: the procedure
    // form looks for an archive table, the new-row form for any table.
    const std::string expected[] = {
        std::string("there is no archive table named ") + name,
        std::string("there is no table named ") + name,
        std::string(" has no column ") + name,
        std::string("there is no procedure named ") + name,
        std::string("there is no archive table named ") + name,
        std::string("there is no archive table named ") + name,
    };
    for (std::size_t i = 0; i < 6; ++i) {
      // The name must appear in the text exactly as it was sent, with its quotes and semicolons.
      EXPECT_NE(texts[i].find(expected[i]), std::string::npos) << texts[i];
    }
  }
  std::int32_t ids[] = {1};
  DataTable at = writer->ProcQuery(ids, kT0, U("ARCH"));
  ASSERT_EQ(at.Rows().Count(), 1u) << "ARCH is still there";
  EXPECT_EQ(at.Rows()[0].Get<double>(2), 1.0) << "and holds only the first value";
  EXPECT_EQ(Count(*writer, 1), 1u);
  // Storing a text and reading it back needs the table, so this would fail if one of the names had
  // dropped T_CALC.
  db().PutCalcText(1, "still there");
  EXPECT_EQ(writer->CreateData(0), U("still there")) << "T_CALC is still there";
}

TEST_P(BothBackends, CreateDataReadsTheCalcTextsInOrder) {
  // Stored as 3, 1, 2 so that the order of insertion cannot be mistaken for the order of the ids.
  db().PutCalcText(3, "sqrt(C) * 2");
  db().PutCalcText(1, "A + B");
  db().PutCalcText(2, "");
  auto reader = Connect("reader");
  // The argument is a position counted from 0, not the stored id: position 0 gives the text of id
  // 1 and position 2 that of id 3.
  EXPECT_EQ(reader->CreateData(0), U("A + B"));
  EXPECT_EQ(reader->CreateData(1), U(""));
  EXPECT_EQ(reader->CreateData(2), U("sqrt(C) * 2"));
  // Past the last text the answer is empty, just as for the empty text stored at position 1, so a
  // caller cannot tell the two apart by the answer alone.
  EXPECT_EQ(reader->CreateData(3), U(""));
}

TEST_P(BothBackends, ArchiveReadsAtOneMomentAndOverAPeriod) {
  auto writer = Connect("writer");
  // Both branches store the same five rows, so the checks that follow hold for either store. The
  // other branch uses the new-row form of WriteArch.
  if (OnSqlite()) {
    // Plain SQL writes the archive too, DT as Unix seconds.
    writer->SQLQuery(U("INSERT INTO ARCH (ID, DT, VAL, STATE) VALUES"
                       " (1, 1000, 1.0, 0), (1, 2000, 2.0, 1), (1, 3000, 3.0, 0),"
                       " (2, 1500, 20.0, 0), (3, 5000, 30.0, 0)"),
                     U("ARCH"));
  } else {
    writer->WriteArch(ArchiveRows(*writer, U("ARCH"),
                                  {{1, 1000, 1.0, 0},
                                   {1, 2000, 2.0, 1},
                                   {1, 3000, 3.0, 0},
                                   {2, 1500, 20.0, 0},
                                   {3, 5000, 30.0, 0}}),
                      false, U(""));
  }
  std::int32_t ids[] = {1, 2, 3};
  DataTable at = writer->ProcQuery(ids, 2500, U("ARCH"));
  EXPECT_EQ(at.TableName(), U("ARCH"));
  ASSERT_EQ(at.Columns().Count(), 4);
  EXPECT_EQ(at.Columns()[0].ColumnName(), U("ID"));
  EXPECT_EQ(at.Columns()[1].Type(), CellType::DateTime);
  EXPECT_EQ(at.Columns()[2].Type(), CellType::Double);
  // At 2500, id 1 answers with its value of 2000 and id 2 with that of 1500. The first value of id
  // 3 is at 5000, so it gets no row.
  ASSERT_EQ(at.Rows().Count(), 2u) << "id 3 has no value before 2500";
  EXPECT_EQ(at.Rows()[0].Get<std::int32_t>(0), 1);
  // The time in a row is when the value was written, 2000, not the moment asked about, 2500.
  EXPECT_EQ(at.Rows()[0].Get<DateTime>(1), writer->UnixTimeToDateTime(2000));
  EXPECT_EQ(at.Rows()[0].Get<double>(2), 2.0);
  EXPECT_EQ(at.Rows()[0].Get<std::int32_t>(3), 1);
  EXPECT_EQ(at.Rows()[1].Get<std::int32_t>(0), 2);
  EXPECT_EQ(at.Rows()[1].Get<double>(2), 20.0);

  DataTable range = writer->ProcQueryPeriod(1, writer->UnixTimeToDateTime(1000),
                                            writer->UnixTimeToDateTime(2500), U("ARCH"), 10);
  // The values of 1000 and 2000 qualify; the one of 3000 lies after the end.
  ASSERT_EQ(range.Rows().Count(), 2u);
  EXPECT_EQ(range.Rows()[0].Get<double>(2), 1.0);
  EXPECT_EQ(range.Rows()[1].Get<double>(2), 2.0);
  DataTable limited = writer->ProcQueryPeriod(1, writer->UnixTimeToDateTime(0),
                                              writer->UnixTimeToDateTime(9999), U("ARCH"), 1);
  ASSERT_EQ(limited.Rows().Count(), 1u);
  // With a limit of 1 the earliest of the three values is kept, not the latest.
  EXPECT_EQ(limited.Rows()[0].Get<DateTime>(1), writer->UnixTimeToDateTime(1000));
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_P(BothBackends, RefusedSqlGivesAnEmptyTableAndAnError) {
  auto reader = Connect("reader");
  DataTable table = reader->SQLQuery(U("SELECT * FROM NO_SUCH_TABLE"), U("X"));
  // The table carries the name the caller passed in, not the one in the SQL. It has no columns at
  // all, unlike a successful query that finds no rows.
  EXPECT_EQ(table.TableName(), U("X"));
  EXPECT_EQ(table.Columns().Count(), 0);
  EXPECT_EQ(table.Rows().Count(), 0u);
  auto errors = Calls(Kind::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].objid, reader->ObjId);
  EXPECT_EQ(errors[0].err, 4);
  const std::string text = Narrow(errors[0].text);
  // PostgreSQL folds names without quotes to lower case, so its message has the name in small
  // letters.
  EXPECT_NE(text.find(OnSqlite() ? "no such table: NO_SUCH_TABLE"
                                 : "relation \"no_such_table\" does not exist"),
            std::string::npos)
      << text;
}

// The administration seam (AdministrationFor, picked by the port) manages
// the users of either store alike, and what it changes is what a login sees.
TEST_P(BothBackends, TheAdministrationManagesUsersWhicheverStoreHoldsThem) {
  zelmde_engine::Administration& admin = db().admin();
  // The administration works with full user names, while TryConnect below is given the short one,
  // "temp".
  const std::string temp = db().UserName("temp");
  admin.AddUser(temp, "temp-pw", zelmde_engine::Role::Writer);
  EXPECT_THROW(admin.AddUser(temp, "other-pw", zelmde_engine::Role::Reader),
               zelmde_engine::AdminError)
      << "a name is taken once";

  std::vector<std::pair<std::string, zelmde_engine::Role>> users;
  // The list is copied as it comes and not sorted here, so that its order is part of the check.
  // Only the expected list is sorted, as the order of the full names is easier to compute than to
  // write down.
  for (const auto& user : admin.ListUsers()) users.emplace_back(user.name, user.role);
  std::vector<std::pair<std::string, zelmde_engine::Role>> expected = {
      {db().UserName("admin"), zelmde_engine::Role::Admin},
      {db().UserName("reader"), zelmde_engine::Role::Reader},
      {temp, zelmde_engine::Role::Writer},
      {db().UserName("writer"), zelmde_engine::Role::Writer}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(users, expected) << "every user with its role, ordered by name";

  bool opened = false;
  // Opening with the first password also shows that the refused second AddUser did not overwrite
  // it.
  auto client = TryConnect("temp", "temp-pw", opened);
  ASSERT_TRUE(opened);
  client->WriteArch(ArchiveRows(*client, U("ARCH"), {{5, double(kT0), 1.0, 0}}), true,
                    U("WRITE_ARCH"));
  EXPECT_EQ(Commits(), std::vector<bool>{true}) << "a writer writes";

  // Changes role and password while `client` still exists; the checks that follow use new logins.
  admin.SetRole(temp, zelmde_engine::Role::Reader);
  admin.SetPassword(temp, "new-pw");
  TryConnect("temp", "temp-pw", opened);
  EXPECT_FALSE(opened) << "the old password is refused";
  auto reader = TryConnect("temp", "new-pw", opened);
  ASSERT_TRUE(opened) << "the new password is taken";
  // Removes what the refused login recorded, so the single code 5 below can only come from the
  // write.
  listener_->Clear();
  reader->WriteArch(ArchiveRows(*reader, U("ARCH"), {{5, double(kT0 + 1), 1.0, 0}}), true,
                    U("WRITE_ARCH"));
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{5}) << "now a reader";

  // The list above holds exactly one admin, so removing it or lowering its role would leave the
  // store without any. Both must be refused.
  const std::string only_admin = db().UserName("admin");
  EXPECT_THROW(admin.RemoveUser(only_admin), zelmde_engine::AdminError) << "the last admin";
  EXPECT_THROW(admin.SetRole(only_admin, zelmde_engine::Role::Writer), zelmde_engine::AdminError)
      << "the last admin keeps the role";
  admin.RemoveUser(temp);
  TryConnect("temp", "new-pw", opened);
  EXPECT_FALSE(opened) << "a removed user logs in no more";
  // Removing a user or changing a password fails for a name that is not there, in contrast to
  // DropDatabase, which accepts a missing database.
  EXPECT_THROW(admin.RemoveUser(temp), zelmde_engine::AdminError) << "gone already";
  EXPECT_THROW(admin.SetPassword(temp, "x"), zelmde_engine::AdminError);
}

// DropDatabase removes the database it names and nothing else; a database
// that is not there is no failure.
TEST_P(BothBackends, DropDatabaseRemovesThatDatabaseAndNoOther) {
  // A second database in the same kind of store, next to the fixture's, so the test can show both
  // what disappears and what stays.
  auto other = std::make_unique<TestDatabase>(GetParam());
  // Only tells whether the login succeeded. The returned client is discarded at once, so no
  // session from here is still in use when the database is dropped.
  auto login = [&](TestDatabase& database, const std::string& user) {
    bool opened = false;
    test_support::TryConnect(database.Login(user), opened);
    return opened;
  };
  // Shows that the login works before the drop; without this, the refusals afterwards would prove
  // nothing.
  ASSERT_TRUE(login(*other, "writer"));

  other->admin().DropDatabase();
  EXPECT_FALSE(login(*other, "writer")) << "the dropped database opens no more";
  EXPECT_FALSE(login(*other, "admin"));
  EXPECT_NO_THROW(other->admin().DropDatabase()) << "nothing to drop";
  EXPECT_TRUE(login(db(), "writer")) << "the other database stays";
  EXPECT_TRUE(login(db(), "admin"));
  if (GetParam() == Store::Postgres) {
    // Its groups and its users went with it; the fixture's stay.
    auto admin = Connect("admin");
    auto count = [&](const std::string& prefix) {
      // COUNT(*) is a 64-bit integer in PostgreSQL, and the cast makes it the 32-bit cell read
      // below. Roles belong to the whole server, not to one database, so the fixture's admin can
      // see those of the other one.
      DataTable roles = admin->SQLQuery(
          U("SELECT CAST(COUNT(*) AS INTEGER) FROM pg_catalog.pg_roles WHERE rolname LIKE '" +
            prefix + "%'"),
          U("ROLES"));
      // A failed query gives -1, so it cannot pass for the expected count of 0.
      return roles.Rows().Count() == 1 ? roles.Rows()[0].Get<std::int32_t>(0) : -1;
    };
    const std::string gone = other->UserName("admin");
    // Cutting "_u_admin" off the full name leaves the part shared by the database's groups and
    // users, so one count covers both.
    EXPECT_EQ(count(gone.substr(0, gone.size() - std::string("_u_admin").size())), 0);
    // An empty user name gives just the prefix of the users, so the groups are not part of this
    // count.
    EXPECT_EQ(count(db().UserName("")), 3) << "the fixture's three users";
  }
}

// A named procedure called per row by WriteArch: fields bind its parameters
// by name; an unknown field is refused and undoes the block.
TEST_P(BothBackends, NamedProceduresBindTheirFieldsByName) {
  // The table has to be created by the admin, since a writer may not change the schema.
  auto admin = Connect("admin");
  admin->SQLQuery(U("CREATE TABLE NOTES (ID INTEGER, TEXT VARCHAR(40))"), U("X"));
  ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  // The parameters :ID and :TEXT take their values from the columns of the same names in the table
  // passed to WriteArch.
  db().DefineProcedure("PUT_NOTE", "INSERT INTO NOTES (ID, TEXT) VALUES (:ID, :TEXT)");
  auto writer = Connect("writer");
  DataTable notes(U("NOTES"));
  notes.Columns().Add(U("ID"), CellType::Int32);
  notes.Columns().Add(U("TEXT"), CellType::String);
  for (int i = 1; i <= 3; ++i) {
    auto row = notes.NewRow();
    row.Set(0, static_cast<std::int32_t>(i));
    // The dash and the German letters lie outside ASCII, so a wrong conversion between UTF-16 and
    // the store's encoding would change the text read back.
    row.Set(1, U("note " + std::to_string(i) + " — grüße"));
  }
  listener_->Clear();
  writer->WriteArch(notes, true, U("PUT_NOTE"));
  EXPECT_EQ(Commits(), std::vector<bool>{true});
  DataTable back = writer->SQLQuery(U("SELECT ID, TEXT FROM NOTES ORDER BY ID"), U("NOTES"));
  ASSERT_EQ(back.Rows().Count(), 3u);
  EXPECT_EQ(back.Rows()[2].Get<std::int32_t>(0), 3);
  EXPECT_EQ(back.Rows()[2].Get<std::u16string>(1), U("note 3 — grüße"));

  listener_->Clear();
  DataTable wrong(U("NOTES"));
  wrong.Columns().Add(U("ID"), CellType::Int32);
  // The procedure has no parameter called COLOUR. The field is refused and not ignored, although
  // ID alone would match.
  wrong.Columns().Add(U("COLOUR"), CellType::String);
  auto row = wrong.NewRow();
  row.Set(0, static_cast<std::int32_t>(9));
  row.Set(1, U("red"));
  writer->WriteArch(wrong, true, U("PUT_NOTE"));
  EXPECT_EQ(Commits(), std::vector<bool>{false});
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{2});
  // The three notes of the first block are untouched and no row with ID 9 was added.
  EXPECT_EQ(writer->SQLQuery(U("SELECT ID FROM NOTES"), U("N")).Rows().Count(), 3u);
}

// A durable subscriber that closed its session receives on its return what
// was committed meanwhile, once, before new events.
TEST_P(BothBackends, ADurableSubscriberResumesWhereItStopped) {
  auto writer = Connect("writer");
  // Takes only field 2, the value, from each ARCH event, so one event adds one number to the list.
  auto events = [&] {
    std::vector<double> values;
    for (const auto& call : Calls(Kind::CliEvent)) {
      if (call.event.Evn == U("ARCH") && call.event.FldCurrent == 2) {
        values.push_back(call.event.FldValue.vDouble);
      }
    }
    return values;
  };
  // Waits up to about 10 seconds for `count` events, then another 100 ms for any surplus, and
  // demands the exact number. The count runs from the last Clear, which is why it goes from 2 to 3
  // below and not from 2 to 1.
  auto waitFor = [&](std::size_t count) {
    for (int i = 0; i < 1000 && events().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return events().size() == count;
  };
  {
    auto first = Connect("reader");
    // The subscriber's name is what links the two sessions: the second one below gives the same
    // name and so continues where this one stopped.
    first->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
    writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{1, double(kT0), 1.0, 0}}), true,
                      U("WRITE_ARCH"));
    // The first event must have arrived before the session closes, because the check at the end
    // expects it not to be sent again.
    ASSERT_TRUE(waitFor(1));
    first->CloseSession();
  }
  // Committed while no session of the subscriber is open.
  writer->WriteArch(
      ArchiveRows(*writer, U("ARCH"), {{2, double(kT0), 2.0, 0}, {3, double(kT0), 3.0, 0}}), true,
      U("WRITE_ARCH"));
  // Has to come before the second subscription: clearing after it could throw away events that had
  // already been delivered again.
  listener_->Clear();
  auto second = Connect("reader");
  second->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  // Waits for the two missed events before writing the next, so the order checked at the end is
  // missed events first, then new ones.
  ASSERT_TRUE(waitFor(2));
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{4, double(kT0), 4.0, 0}}), true,
                    U("WRITE_ARCH"));
  ASSERT_TRUE(waitFor(3));
  // 1.0 is missing because it was received before the break.
  EXPECT_EQ(events(), (std::vector<double>{2.0, 3.0, 4.0}));
}

TEST_P(BothBackends, WrittenValuesArriveAsEventsOnceInOrder) {
  db().CreateArchiveTable("ARCH_HOUR");
  auto listener = Connect("reader");
  listener->EventConn(U("ARCH"), U(""));
  auto writer = Connect("writer");
  std::vector<std::array<double, 4>> rows;
  for (int i = 0; i < 100; ++i)
    rows.push_back({double(i % 7), double(kT0 + i), i * 0.5, double(i % 3)});
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), rows), true, U("WRITE_ARCH"));
  // Another table's events do not reach the subscriber of ARCH.
  writer->WriteArch(ArchiveRows(*writer, U("ARCH_HOUR"), {{1, double(kT0), 1.0, 0}}), true,
                    U("WRITE_ARCH"));
  // Written in the other form, to show that new rows raise events too. It is committed last and
  // must arrive last, as event 100.
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{99, double(kT0), 99.0, 0}}), false, U(""));
  auto events = [&] { return Calls(Kind::CliEvent); };
  for (int wait = 0; wait < 500 && events().size() < 404; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong extra call
  auto calls = events();
  // 100 rows and the single one make 101 events of 4 fields each. Events from ARCH_HOUR would push
  // the number above 404.
  ASSERT_EQ(calls.size(), 404u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const ORVELBase::EventCliEvn& e = calls[i].event;
    // Four calls in a row make up one event. Call 402 is field 2 of event 100, so it must carry
    // 99.0.
    std::size_t event = i / 4;
    SCOPED_TRACE(event);
    EXPECT_EQ(e.Evn, U("ARCH"));
    EXPECT_EQ(e.FldCurrent, static_cast<int>(i % 4));
    double want_id = event < 100 ? rows[event][0] : 99;
    double want_val = event < 100 ? rows[event][2] : 99.0;
    if (i % 4 == 0) {
      EXPECT_EQ(e.FldValue.vInt, static_cast<int>(want_id));
    } else if (i % 4 == 2) {
      EXPECT_EQ(e.FldValue.vDouble, want_val);
    }
  }
}

// Bulk writes log their events as one large value per statement (thousands
// of events, stored compressed on the server): every event arrives once
// with every field, a bulk write of new keys in the order written, one that
// replaces some keys and adds others as the same set of events.
TEST_P(BothBackends, BulkWritesArriveWholeEventByEvent) {
  auto listener = Connect("reader");
  listener->EventConn(U("ARCH"), U(""));
  auto writer = Connect("writer");
  // The first write has 50 x 100 = 5000 rows. The second covers times 50 to 149, so it has 5000
  // rows as well: 2500 replace values and 2500 are new.
  constexpr int kIds = 50, kTimes = 100;
  std::vector<std::array<double, 4>> first, second;
  for (int t = 0; t < kTimes; ++t) {
    for (int id = 0; id < kIds; ++id) {
      // The value is different for each row, so a lost, doubled or mixed-up event shows. Time 2
      // and id 3 give 203.25, and the quarter is exact in binary, so equality can be tested.
      first.push_back({double(id), double(kT0 + t), t * 100.0 + id + 0.25, double(id % 3)});
    }
  }
  // The later half of the times again with new values, and as many new times.
  for (int t = kTimes / 2; t < kTimes + kTimes / 2; ++t) {
    for (int id = 0; id < kIds; ++id) {
      // Negative values set the second write apart from the first: time 50 and id 3 give -5003.5
      // here and 5003.25 there.
      second.push_back({double(id), double(kT0 + t), -(t * 100.0 + id) - 0.5, double(t % 5)});
    }
  }
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), first), true, U("WRITE_ARCH"));
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), second), true, U("WRITE_ARCH"));
  // Puts the rows together again from the single field calls: each call fills its place in
  // `current`, and the last field completes the row. This needs the four calls of an event to
  // arrive together and in field order.
  auto events = [&] {
    std::vector<std::array<double, 4>> out;
    std::array<double, 4> current{};
    for (const auto& call : Calls(Kind::CliEvent)) {
      const ORVELBase::EventCliEvn& e = call.event;
      if (e.Evn != U("ARCH")) continue;
      auto field = static_cast<std::size_t>(e.FldCurrent);
      if (field == 0 || field == 3) current[field] = e.FldValue.vInt;
      // The time is read from the integer member vLong, as whole Unix seconds.
      if (field == 1) current[field] = double(e.FldValue.vLong);
      if (field == 2) current[field] = e.FldValue.vDouble;
      if (e.FldCurrent == e.FldCount - 1) out.push_back(current);
    }
    return out;
  };
  const std::size_t total = first.size() + second.size();
  for (int wait = 0; wait < 1000 && events().size() < total; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong extra event
  auto seen = events();
  ASSERT_EQ(seen.size(), total);
  // The events of the first write must all come before those of the second, so the list of 10000
  // can be cut after 5000.
  std::vector<std::array<double, 4>> seenFirst(seen.begin(), seen.begin() + first.size());
  std::vector<std::array<double, 4>> seenSecond(seen.begin() + first.size(), seen.end());
  EXPECT_EQ(seenFirst, first);
  // Sorting both sides drops the order but keeps the number of each row, so a doubled event hiding
  // a lost one would still be found.
  std::sort(seenSecond.begin(), seenSecond.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(seenSecond, second);
}

// Events raised by writes in another process arrive here once, in order,
// field by field through ORVEL.Base with their names and types.
TEST_P(BothBackends, EventsRaisedInAnotherProcessArriveOnceInOrder) {
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U(""));
  // The subscription is in place before the writer starts. The call returns only after that
  // process has ended, so the wait below is for delivery alone.
  ASSERT_EQ(RunEventWriter(77, 5), 0);
  // Four fields per event, one receiver call per field.
  ASSERT_TRUE(listener_->WaitFor(20, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong extra call
  auto calls = Calls(Kind::CliEvent);
  ASSERT_EQ(calls.size(), 20u);
  const char* names[] = {"ID", "DT", "VAL", "STATE"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const ORVELBase::EventCliEvn& e = calls[i].event;
    int event = static_cast<int>(i / 4);
    int field = static_cast<int>(i % 4);
    SCOPED_TRACE("event " + std::to_string(event) + " field " + std::to_string(field));
    EXPECT_EQ(e.Evn, U("ARCH"));
    // Ties each call to the object that subscribed.
    EXPECT_EQ(e.ObjEvId, reader->ObjEvn);
    EXPECT_EQ(e.FldCount, 4);
    EXPECT_EQ(e.FldCurrent, field);
    EXPECT_EQ(e.NameField, U(names[field]));
    EXPECT_FALSE(e.IsNull);
    switch (field) {
      case 0:
        EXPECT_EQ(e.FldValue.typeField, ORVELBase::EnumTypeField::Int);
        EXPECT_EQ(e.FldValue.vInt, 77);
        break;
      case 1:
        // The time is marked as Double, yet its seconds are checked in vLong, so a receiver cannot
        // choose the member by the type alone.
        EXPECT_EQ(e.FldValue.typeField, ORVELBase::EnumTypeField::Double);
        // The writer program must keep to these numbers: one event per second from 1700000000 on,
        // with values 0, 0.5, 1 and so on.
        EXPECT_EQ(e.FldValue.vLong, 1700000000 + event);
        break;
      case 2:
        EXPECT_EQ(e.FldValue.typeField, ORVELBase::EnumTypeField::Double);
        EXPECT_EQ(e.FldValue.vDouble, event * 0.5);
        break;
      default:
        EXPECT_EQ(e.FldValue.vInt, 0);
    }
  }
}

// Makes two instances of each test above, one per store; StoreName supplies the ending of the test
// names.
INSTANTIATE_TEST_SUITE_P(Stores, BothBackends, ::testing::Values(Store::Sqlite, Store::Postgres),
                         StoreName);

}  // namespace
}  // namespace server_tests
