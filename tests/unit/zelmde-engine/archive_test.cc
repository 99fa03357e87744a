// The archive procedures and new rows: what is written is read back exactly,
// and names from the client never reach SQL unchecked.
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

// Tests the archive procedures, direct row inserts and SQL statements through the native client
// calls, logged in as writer. A request opens a block, names a procedure, table or statement, adds
// its fields, posts and ends the block; results land in an Array and failures in Errors(). ReadAt,
// ReadRange and WriteBlock run a whole block each, while Write adds one row to a block that the
// caller must have opened. Many tests then count the rows of ARCH, to show that a refused request
// stored nothing.
class ArchiveTest : public EngineTest {
 protected:
  // The base SetUp comes first because it prepares the database file and users that this login
  // needs.
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(Open("writer", "writer-pw"));
  }
  // One WRITE_ARCH row; `state` < 0 leaves STATE unset.
  void Write(std::int32_t id, double dt, double val, std::int32_t state = -1,
             const char* prm = "TABLE_NAME=ARCH") {
    // Opens no block itself, so that a test can put several writes, or other kinds of rows, into
    // one block.
    mMDBCliProc(obj_, "WRITE_ARCH", prm, nullptr, false, false);
    mMDBCliFldInt(obj_, "ID", id);
    mMDBCliFldUnixMDT(obj_, "DT", dt);
    mMDBCliFldDouble(obj_, "VAL", val);
    // Leaving the field out, rather than sending -1, lets the engine apply its default state of 0.
    if (state >= 0) mMDBCliFldInt(obj_, "STATE", state);
    mMDBCliPost(obj_);
  }
  // Each row is id, time, value and state, all given as doubles: {1, 200, 2.5, 3} writes 2.5 with
  // state 3 for id 1 at time 200. A negative state is left out, as in Write.
  void WriteBlock(std::initializer_list<std::array<double, 4>> rows) {
    mMDBCliBlockBeg(obj_, 1);
    for (const auto& r : rows) {
      Write(static_cast<std::int32_t>(r[0]), r[1], r[2], static_cast<std::int32_t>(r[3]));
    }
    mMDBCliBlockEnd(obj_, true, false);
  }
  // Sends all look-ups as ID and DT pairs in one procedure call with a single post. The order of
  // fields matters, since each DT belongs to the ID before it.
  void ReadAt(const Array& array, std::initializer_list<std::pair<std::int32_t, std::int32_t>> ids,
              const char* prm = "TABLE_NAME=ARCH") {
    mMDBCliBlockBeg(obj_, 0);
    mMDBCliProc(obj_, "READ_ARCH", prm, array.get(), false, false);
    for (auto [id, dt] : ids) {
      mMDBCliFldInt(obj_, "ID", id);
      mMDBCliFldUnixDT(obj_, "DT", dt);
    }
    mMDBCliPost(obj_);
    mMDBCliBlockEnd(obj_, true, true);
  }
  // Both ends of the range are included. The default parameter text shows that entries are
  // separated by a line break and that NAME may stand beside TABLE_NAME.
  void ReadRange(const Array& array, std::int32_t id, double begin, double end, std::int32_t limit,
                 const char* prm = "NAME=READ_ARCH\r\nTABLE_NAME=ARCH") {
    mMDBCliBlockBeg(obj_, 0);
    mMDBCliProc(obj_, "READ_ARCH_RANGE", prm, array.get(), false, false);
    mMDBCliFldInt(obj_, "ID", id);
    mMDBCliFldDouble(obj_, "DT_BEG", begin);
    mMDBCliFldDouble(obj_, "DT_END", end);
    mMDBCliFldInt(obj_, "LIM", limit);
    mMDBCliPost(obj_);
    mMDBCliBlockEnd(obj_, true, true);
  }
  // Rows as "ID DT VAL STATE" lines.
  static std::string Rows(const Array& array) {
    std::string out;
    for (int r = 0; r < array.Records(); ++r) {
      for (int f = 0; f < array.Fields(); ++f)
        out += array.Cell(r, f) + (f + 1 < array.Fields() ? " " : "\n");
    }
    return out;
  }
};

TEST_F(ArchiveTest, ReadArchGivesTheLatestValueAtOrBeforeEachMoment) {
  WriteBlock({{1, 100, 1.5, 0}, {1, 200, 2.5, 3}, {2, 150, -4, 1}, {1, 300, 3.5, 0}});
  ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
  Array array;
  // Three of the six look-ups find a value, and the records come in the order asked. {1, 250}
  // passes over 100 and takes 200; {2, 149} lies just before the only value of id 2, id 3 has
  // none, and {1, 99} lies before the first of id 1.
  ReadAt(array, {{1, 250}, {2, 149}, {2, 150}, {1, 100}, {3, 1000}, {1, 99}});
  ASSERT_EQ(array.Fields(), 4);
  const char* names[] = {"ID", "DT", "VAL", "STATE"};
  // DT is reported as MDT_UNIXDT although the rows were written with mMDBCliFldUnixMDT.
  const int codes[] = {MDT_INT, MDT_UNIXDT, MDT_DOUBLE, MDT_INT};
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(array.Name(f), names[f]);
    EXPECT_EQ(array.Type(f), codes[f]);
  }
  // Ids without a value at or before the moment give no record.
  EXPECT_EQ(Rows(array), "1 200 2.5 3\n2 150 -4 1\n1 100 1.5 0\n");
}

// A moment is bound once while the next look-ups repeat it: each look-up
// must still meet its own moment, whatever kind of field carried it.
TEST_F(ArchiveTest, ReadArchMeetsEveryMomentAsItsFieldGaveIt) {
  WriteBlock({{1, 100, 1.5, 0}, {1, 200, 2.5, 3}, {2, 150, -4, 1}});
  ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
  struct Lookup {
    std::int32_t id;
    bool whole;  // mMDBCliFldUnixDT, else mMDBCliFldUnixMDT
    double dt;
  };
  // Of these 14 look-ups nine give a record. The sequence repeats moments, switches between the
  // two field kinds and makes small steps: if 150 stayed bound when 149.5 arrives, id 2 would
  // wrongly give its value at 150.
  const Lookup lookups[] = {
      {2, true, 150},  {1, true, 150},  {2, false, 149.5}, {1, false, 149.5}, {2, true, 150},
      {2, false, 150}, {1, false, 200}, {1, true, 200},    {1, true, 99},     {2, false, -0.0},
      {2, false, 0.0}, {1, true, 250},  {2, true, 250},    {2, true, 149},
  };
  Array array;
  mMDBCliBlockBeg(obj_, 0);
  mMDBCliProc(obj_, "READ_ARCH", "TABLE_NAME=ARCH", array.get(), false, false);
  for (const Lookup& l : lookups) {
    mMDBCliFldInt(obj_, "ID", l.id);
    if (l.whole) {
      mMDBCliFldUnixDT(obj_, "DT", static_cast<std::int32_t>(l.dt));
    } else {
      mMDBCliFldUnixMDT(obj_, "DT", l.dt);
    }
  }
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, true);
  ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
  EXPECT_EQ(Rows(array),
            "2 150 -4 1\n1 100 1.5 0\n1 100 1.5 0\n2 150 -4 1\n2 150 -4 1\n"
            "1 200 2.5 3\n1 200 2.5 3\n1 200 2.5 3\n2 150 -4 1\n");
}

// A NaN moment is refused where it comes, also after the same look-up
// bound a number.
TEST_F(ArchiveTest, ReadArchRefusesANaNMomentAfterANumber) {
  WriteBlock({{1, 100, 1.5, 0}});
  Array array;
  mMDBCliBlockBeg(obj_, 0);
  mMDBCliProc(obj_, "READ_ARCH", "TABLE_NAME=ARCH", array.get(), false, false);
  mMDBCliFldInt(obj_, "ID", 1);
  mMDBCliFldUnixMDT(obj_, "DT", 100);
  mMDBCliFldInt(obj_, "ID", 1);
  // SQLite turns a bound NaN into NULL, and a comparison with NULL matches no row, so without a
  // refusal this look-up would look like one that found nothing.
  mMDBCliFldUnixMDT(obj_, "DT", std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(mMDBCliPost(obj_), MDE_FAILED);
  // The block is still ended after the failed post, and ending it must not add a second error.
  mMDBCliBlockEnd(obj_, true, true);
  auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 3);
  EXPECT_NE(errors[0].text.find("NaN"), std::string::npos) << errors[0].text;
}

TEST_F(ArchiveTest, ReadArchRangeGivesValuesInTimeOrderUpToTheLimit) {
  // The rows go in out of time order, and id 8 shares the moment 20 with id 7, so both the sorting
  // and the restriction to one id are put to the test.
  WriteBlock({{7, 30, 3, 0}, {7, 10, 1, 0}, {7, 20, 2, 0}, {7, 40, 4, 0}, {8, 20, 9, 0}});
  struct Case {
    double begin, end;
    std::int32_t limit;
    const char* rows;
  };
  // The limits cover the edges: 2 cuts off the later values, 0 gives none and -1 means no limit. A
  // range past the last value, or one whose begin lies after its end, gives no rows.
  const Case cases[] = {
      {10, 40, 100, "7 10 1 0\n7 20 2 0\n7 30 3 0\n7 40 4 0\n"},
      {15, 35, 100, "7 20 2 0\n7 30 3 0\n"},
      {10, 40, 2, "7 10 1 0\n7 20 2 0\n"},
      {10, 40, 0, ""},
      {10, 40, -1, "7 10 1 0\n7 20 2 0\n7 30 3 0\n7 40 4 0\n"},
      {41, 50, 10, ""},
      {40, 10, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end) + " limit " +
                 std::to_string(c.limit));
    Array array;
    ReadRange(array, 7, c.begin, c.end, c.limit);
    // The four columns are there even when no row is.
    EXPECT_EQ(array.Fields(), 4);
    EXPECT_EQ(Rows(array), c.rows);
  }
}

TEST_F(ArchiveTest, NewRowsAndProcedureWritesMeetInTheSameArchive) {
  mMDBCliBlockBeg(obj_, 1);
  Write(5, 1000, 0.25, 7);
  // This row names the table itself instead of a procedure, yet must end up in the same archive as
  // the rows of WRITE_ARCH.
  mMDBCliRowNew(obj_, "ARCH", "");
  mMDBCliFldInt(obj_, "ID", 5);
  mMDBCliFldUnixMDT(obj_, "DT", 2000);
  mMDBCliFldDouble(obj_, "VAL", 0.75);
  mMDBCliFldInt(obj_, "STATE", 1);
  mMDBCliPost(obj_);
  Write(5, 1000, 0.5);  // the same moment again replaces the value; STATE defaults to 0
  mMDBCliBlockEnd(obj_, true, false);
  ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
  Array array;
  ReadRange(array, 5, 0, 1e9, 10);
  // Two rows remain of the three written: the last write replaced the first as a whole, so its
  // state 7 became 0 instead of being kept.
  EXPECT_EQ(Rows(array), "5 1000 0.5 0\n5 2000 0.75 1\n");
}

TEST_F(ArchiveTest, OtherArchiveTablesAreNamedByTableName) {
  zelmde_engine::CreateArchiveTable(file(), "ARCH_HOUR", false);
  mMDBCliBlockBeg(obj_, 1);
  // The table was created as ARCH_HOUR and is named here in lower case, so table names are matched
  // without regard to case.
  Write(1, 3600, 11, 0, "TABLE_NAME=arch_hour");
  mMDBCliBlockEnd(obj_, true, false);
  ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
  Array array;
  // The moment asked for is an hour later than the stored one, so the latest value before it is
  // found.
  ReadAt(array, {{1, 7200}}, "TABLE_NAME=ARCH_HOUR");
  EXPECT_EQ(Rows(array), "1 3600 11 0\n");
  // An empty ARCH proves that the row did not go to the wrong archive as well.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCH"), "0");
}

TEST_F(ArchiveTest, WrongFieldsAreRefusedAndNamed) {
  struct Case {
    const char* what;
    // Adds the fields of one case; it runs between the call that names the procedure and the post,
    // and gets the object's handle as its argument.
    std::function<void(std::uint32_t)> fields;
    // In these tests 2 goes with a name the engine does not know and 3 with fields or parameters
    // that are known but missing, repeated or of the wrong kind.
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"unknown field",
       [](std::uint32_t o) {
         // The three required fields are all in order, so only QUALITY can cause the refusal.
         mMDBCliFldInt(o, "ID", 1);
         mMDBCliFldDouble(o, "DT", 1);
         mMDBCliFldDouble(o, "VAL", 1);
         mMDBCliFldInt(o, "QUALITY", 1);
       },
       2, "WRITE_ARCH has no field QUALITY"},
      {"missing value",
       [](std::uint32_t o) {
         mMDBCliFldInt(o, "ID", 1);
         mMDBCliFldDouble(o, "DT", 1);
       },
       3, "WRITE_ARCH needs the field VAL"},
      {"text for a number",
       [](std::uint32_t o) {
         mMDBCliFldInt(o, "ID", 1);
         mMDBCliFldDouble(o, "DT", 1);
         mMDBCliFldText(o, "VAL", 3, "1.5");
       },
       3, "field VAL of WRITE_ARCH must be a number"},
      {"NaN, which would be stored as NULL",
       [](std::uint32_t o) {
         mMDBCliFldInt(o, "ID", 1);
         mMDBCliFldDouble(o, "DT", 1);
         mMDBCliFldDouble(o, "VAL", std::numeric_limits<double>::quiet_NaN());
       },
       3, "field VAL of WRITE_ARCH is NaN, which the database cannot store"},
      {"fractional id",
       [](std::uint32_t o) {
         // An id of 1.5 is refused rather than rounded to a neighbouring id, where it could
         // replace another value.
         mMDBCliFldDouble(o, "ID", 1.5);
         mMDBCliFldDouble(o, "DT", 1);
         mMDBCliFldDouble(o, "VAL", 1);
       },
       3, "field ID of WRITE_ARCH must be a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Errors pile up in the recorder, so it is emptied to let each case count its own.
    Recorder::Instance().Clear();
    mMDBCliBlockBeg(obj_, 1);
    mMDBCliProc(obj_, "WRITE_ARCH", "TABLE_NAME=ARCH", nullptr, false, false);
    c.fields(obj_);
    EXPECT_EQ(mMDBCliPost(obj_), MDE_FAILED);
    mMDBCliBlockEnd(obj_, true, false);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_NE(errors[0].text.find(c.text), std::string::npos) << errors[0].text;
    // The message also says where the failure happened; rows of a block are counted from 1.
    EXPECT_NE(errors[0].text.find("row 1 of the block, procedure WRITE_ARCH on table ARCH"),
              std::string::npos)
        << errors[0].text;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCH"), "0");
}

// Two fields of one name (in any case) leave it open which was meant: every
// procedure refuses them, and nothing is written.
TEST_F(ArchiveTest, AFieldGivenTwiceIsRefusedInEveryProcedure) {
  // A defined procedure is included so that the rule is checked for more than the built-in ones.
  zelmde_engine::DefineProcedure(file(), "PUT_VAL",
                                 "INSERT INTO ARCH (ID, DT, VAL) VALUES (:ID, :DT, :VAL)");
  struct Case {
    const char* procedure;  // null: an SQL statement
    const char* sql;
    std::function<void(std::uint32_t)> fields;
    const char* text;
  };
  // Builds a callback that sends a complete row and then one more field under the given name. The
  // pointer is captured by value and refers to a string literal, so it stays valid after this
  // lambda returns.
  auto archive_row = [](const char* second) {
    return [second](std::uint32_t o) {
      mMDBCliFldInt(o, "ID", 1);
      mMDBCliFldDouble(o, "DT", 1);
      mMDBCliFldDouble(o, "VAL", 1);
      mMDBCliFldDouble(o, second, 2);
    };
  };
  // The messages give a procedure by its defined name but a field as the client spelled it:
  // write_arch with val is reported as "WRITE_ARCH: field val".
  const Case cases[] = {
      {"WRITE_ARCH", nullptr, archive_row("VAL"), "WRITE_ARCH: field VAL is given twice"},
      {"write_arch", nullptr, archive_row("val"), "WRITE_ARCH: field val is given twice"},
      {"WRITE_ARCH", nullptr, archive_row("Dt"), "WRITE_ARCH: field Dt is given twice"},
      {"READ_ARCH_RANGE", nullptr,
       [](std::uint32_t o) {
         mMDBCliFldInt(o, "ID", 1);
         mMDBCliFldInt(o, "id", 2);
         mMDBCliFldDouble(o, "DT_BEG", 0);
         mMDBCliFldDouble(o, "DT_END", 9);
       },
       "READ_ARCH_RANGE: field id is given twice"},
      {"READ_ARCH", nullptr,
       [](std::uint32_t o) {
         mMDBCliFldInt(o, "ID", 1);
         // READ_ARCH accepts several ID and DT pairs, so a second ID is not wrong in itself. It is
         // refused here because the first ID has not received its DT yet.
         mMDBCliFldInt(o, "ID", 2);
         mMDBCliFldDouble(o, "DT", 9);
       },
       "READ_ARCH: field ID number 2 follows an ID that has no DT"},
      {"PUT_VAL", nullptr, archive_row("vaL"), "procedure PUT_VAL: field vaL is given twice"},
      {nullptr, "INSERT INTO ARCH (ID, DT, VAL) VALUES (:ID, :DT, :VAL)", archive_row("VAL"),
       "the SQL statement: field VAL is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure ? c.procedure : c.sql);
    Recorder::Instance().Clear();
    mMDBCliBlockBeg(obj_, 1);
    if (c.procedure) {
      mMDBCliProc(obj_, c.procedure, "", nullptr, false, false);
    } else {
      mMDBCliSql(obj_, c.sql, "", nullptr, false, false);
    }
    c.fields(obj_);
    EXPECT_EQ(mMDBCliPost(obj_), MDE_FAILED);
    mMDBCliBlockEnd(obj_, true, false);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 3);
    EXPECT_NE(errors[0].text.find(c.text), std::string::npos) << errors[0].text;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCH"), "0");
}

// Names that try to smuggle SQL in: each is refused as unknown and nothing runs.
TEST_F(ArchiveTest, HostileNamesAreRefusedAndNothingRuns) {
  const char* hostile[] = {
      "ARCH; DROP TABLE T_CALC",
      "ARCH\" (ID) VALUES (1); DROP TABLE T_CALC; --",
      "ARCH' OR '1'='1",
      "T_CALC WHERE 1=1; DELETE FROM ARCH",
  };
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    Recorder::Instance().Clear();
    std::string prm = std::string("TABLE_NAME=") + name;
    mMDBCliBlockBeg(obj_, 1);
    Write(1, 1, 1, 0, prm.c_str());
    // The write before this has already failed, so this row adds no error of its own; it must
    // still not run.
    mMDBCliRowNew(obj_, name, "");
    mMDBCliFldInt(obj_, "ID", 1);
    mMDBCliPost(obj_);
    mMDBCliBlockEnd(obj_, true, false);
    mMDBCliBlockBeg(obj_, 1);
    mMDBCliRowNew(obj_, "T_CALC", "");
    // Here the table is real and the hostile text stands in for a column name. The procedure call
    // after it fails too but is not reported, being the second failure of the block.
    mMDBCliFldInt(obj_, name, 1);
    mMDBCliPost(obj_);
    mMDBCliProc(obj_, name, "TABLE_NAME=ARCH", nullptr, false, false);
    mMDBCliPost(obj_);
    mMDBCliBlockEnd(obj_, true, false);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 2u);  // the first failure of each block
    EXPECT_EQ(errors[0].code, 2);
    EXPECT_NE(errors[0].text.find(std::string("there is no archive table named ") + name),
              std::string::npos)
        << errors[0].text;
    EXPECT_EQ(errors[1].code, 2);
    EXPECT_NE(errors[1].text.find(std::string("table T_CALC has no column ") + name),
              std::string::npos)
        << errors[1].text;
  }
  // Each name alone, after a good row, in its own block.
  for (const char* name : hostile) {
    // Inside the block above the unknown procedure was hidden behind an earlier failure; in a
    // block of its own its message can be checked.
    Recorder::Instance().Clear();
    mMDBCliBlockBeg(obj_, 0);
    mMDBCliProc(obj_, name, "", nullptr, false, false);
    mMDBCliPost(obj_);
    mMDBCliBlockEnd(obj_, true, true);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].text.find(std::string("there is no procedure named ") + name),
              std::string::npos);
  }
  // T_CALC is still in the schema, so no DROP TABLE hidden in a name ran, and the empty ARCH shows
  // that no row was written.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'T_CALC'"), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCH"), "0");
}

// A parameter text that names two tables is ambiguous: refused, not guessed.
TEST_F(ArchiveTest, AParameterTextNamingTwoTablesIsRefused) {
  mMDBCliBlockBeg(obj_, 1);
  // With the first entry alone the write would be accepted, so the refusal comes from the second
  // TABLE_NAME.
  Write(1, 1, 1, 0, "TABLE_NAME=ARCH\r\nTABLE_NAME=ZELMDE_USERS");
  mMDBCliBlockEnd(obj_, true, false);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].code, 3);
  EXPECT_NE(Errors()[0].text.find("the parameter text names TABLE_NAME twice"), std::string::npos)
      << Errors()[0].text;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCH"), "0");
}

// WRITE_ARCH stores a time exactly as SQLite stores the double itself, in an
// archive whose DT has any declared type: compared with a plain SQL insert
// binding the same doubles into a twin table.
TEST_F(ArchiveTest, TimesAreStoredAsSqliteStoresTheDoubleForEveryDeclaredType) {
  // SQLite derives a column's affinity from its declared type, and the affinity decides whether a
  // double is kept, turned into an integer or turned into text. The empty type declares none.
  for (const char* type : {"INTEGER", "DATETIME", "NUMERIC", "REAL", "TEXT", "BLOB", ""}) {
    SCOPED_TRACE(std::string("DT declared as '") + type + "'");
    // The writer's session is closed before the tables are dropped and created anew as admin, and
    // opened again afterwards.
    Close();
    for (const char* table : {"A_OWN", "A_SQL"}) {
      ASSERT_EQ(Try("admin", std::string("DROP TABLE IF EXISTS ") + table + "; CREATE TABLE " +
                                 table + " (ID INTEGER, DT " + type +
                                 ", VAL DOUBLE, STATE INTEGER, PRIMARY KEY (ID, DT))"),
                0);
    }
    ASSERT_TRUE(Open("writer", "writer-pw"));
    // The moments include whole and fractional numbers, a negative one and negative zero, which
    // has no integer counterpart. 9.2e18 still fits a signed 64-bit integer, whose limit is about
    // 9.22e18, while 1e19 does not.
    const double times[] = {1000.0, 1000.5, -0.0, 4e15, -7.0, 9.2e18, 1e19};
    mMDBCliBlockBeg(obj_, 1);
    std::int32_t id = 0;
    for (double dt : times) {
      // Both tables get the same id for the same moment, so that sorting by ID lines their rows
      // up.
      Write(++id, dt, 0.5, 0, "TABLE_NAME=A_OWN");
      mMDBCliSql(obj_, "INSERT INTO A_SQL (ID, DT, VAL, STATE) VALUES (:ID, :DT, 0.5, 0)", "",
                 nullptr, false, false);
      mMDBCliFldInt(obj_, "ID", id);
      mMDBCliFldUnixMDT(obj_, "DT", dt);
      mMDBCliPost(obj_);
    }
    mMDBCliBlockEnd(obj_, true, false);
    ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
    // Joins the storage class and exact value of each time, so that 1000 kept as an integer,
    // "integer:1000", differs from the same number kept as a real, "real:1000.0".
    auto stored = [&](const char* table) {
      return Scalar(std::string("SELECT group_concat(typeof(DT) || ':' || quote(DT), ' ') FROM "
                                "(SELECT DT FROM ") +
                    table + " ORDER BY ID)");
    };
    EXPECT_EQ(stored("A_OWN"), stored("A_SQL"));
    // Two empty results would also be equal, so this makes sure that something was compared.
    EXPECT_NE(stored("A_OWN"), "");
  }
}

TEST_F(ArchiveTest, ATableWithoutArchiveColumnsIsNoArchive) {
  mMDBCliBlockBeg(obj_, 1);
  // T_CALC exists, so it is refused for its missing column and not as an unknown name.
  Write(1, 1, 1, 0, "TABLE_NAME=T_CALC");
  mMDBCliBlockEnd(obj_, true, false);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].text.find("table T_CALC is not an archive table: it has no column DT"),
            std::string::npos)
      << Errors()[0].text;
}

// One host thread at a time, but not always the same one: a block whose rows,
// and a row whose fields, come from thread after thread keeps every row and
// value (the per-thread look-up of the object must not keep a stale state).
TEST_F(ArchiveTest, ABlockCalledFromThreadAfterThreadKeepsEveryRow) {
  constexpr int kThreads = 12;
  constexpr int kRowsPerThread = 10;
  ASSERT_EQ(mMDBCliBlockBeg(obj_, 1), MDE_OK);
  // Each thread finishes the row the last one started, writes its own and
  // starts the next.
  mMDBCliProc(obj_, "WRITE_ARCH", "TABLE_NAME=ARCH", nullptr, false, false);
  // The main thread starts row 0 but gives it no value; the first thread below has to finish it.
  mMDBCliFldInt(obj_, "ID", 0);
  mMDBCliFldUnixMDT(obj_, "DT", 0);
  for (int t = 0; t < kThreads; ++t) {
    // Joined at once, so no two threads ever use the object at the same time and capturing t by
    // reference is sound.
    std::thread([&] {
      // Completes the row whose ID and DT the previous thread set: the thread with t = 3 gives the
      // value 30 to the row with ID 30.
      mMDBCliFldDouble(obj_, "VAL", t * kRowsPerThread);
      mMDBCliPost(obj_);
      for (int i = 1; i < kRowsPerThread; ++i) Write(t * kRowsPerThread + i, 60, i, 1);
      mMDBCliProc(obj_, "WRITE_ARCH", "TABLE_NAME=ARCH", nullptr, false, false);
      // Leaves the next row open, ID 40 for t = 3, for the thread that follows.
      mMDBCliFldInt(obj_, "ID", (t + 1) * kRowsPerThread);
      mMDBCliFldUnixMDT(obj_, "DT", 0);
    }).join();
  }
  // The last thread left row 120 open, and the main thread completes it.
  mMDBCliFldDouble(obj_, "VAL", kThreads * kRowsPerThread);
  mMDBCliPost(obj_);
  EXPECT_EQ(mMDBCliBlockEnd(obj_, true, false), MDE_OK);
  EXPECT_TRUE(Errors().empty()) << Errors()[0].text;
  // 12 threads with 10 rows each, and the one finished by the main thread, make 121.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCH"), std::to_string(kThreads * kRowsPerThread + 1));
  // Row k*10 (k = 0..12) carries VAL k*10 at DT 0; the others VAL 1..9 at DT 60.
  EXPECT_EQ(Scalar("SELECT SUM(VAL) FROM ARCH WHERE DT = 0"), "780");
  // Each thread writes the values 1 to 9 at this moment, which add up to 45, so the twelve give
  // 540.
  EXPECT_EQ(Scalar("SELECT SUM(VAL) FROM ARCH WHERE DT = 60"), std::to_string(kThreads * 45));
}

// Rows of one block go each to the table its own parameters name, also when
// the row before it named another.
TEST_F(ArchiveTest, EachRowOfABlockGoesToTheTableItNames) {
  zelmde_engine::CreateArchiveTable(file(), "ARCH_HOUR", false);
  mMDBCliBlockBeg(obj_, 1);
  // The sequence both changes the table and repeats it, in either direction. If a row followed the
  // table of the one before it, the value 12 would turn up in ARCH_HOUR.
  Write(1, 3600, 11, 0, "TABLE_NAME=ARCH_HOUR");
  Write(1, 3600, 12, 0, "TABLE_NAME=ARCH");
  Write(2, 3600, 13, 0, "TABLE_NAME=ARCH");
  Write(2, 3600, 14, 0, "TABLE_NAME=ARCH_HOUR");
  Write(3, 3600, 15, 0, "TABLE_NAME=ARCH_HOUR");
  EXPECT_EQ(mMDBCliBlockEnd(obj_, true, false), MDE_OK);
  ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
  // The inner query sorts by ID, so the joined text shows which values each table holds and under
  // which order of ids.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(VAL, ' ') FROM (SELECT VAL FROM ARCH ORDER BY ID)"),
            "12.0 13.0");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(VAL, ' ') FROM (SELECT VAL FROM ARCH_HOUR ORDER BY ID)"),
            "11.0 14.0 15.0");
}

}  // namespace
}  // namespace zelmde_engine_test
