// orvel as a user scripts it: every result of an SQL text, limits said out
// loud, counts that tell new values from replaced ones, pipes, exact times,
// refusals of what the engine could not carry whole, Ctrl-C and memory.
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "orvelnet/version.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

using std::chrono::seconds;

class OrvelIo : public OrvelCli {
 protected:
  // Runs orvel on the fixture's database with `input` as its standard input.
  ProcessResult WithInput(std::vector<std::string> args, const std::string& input) {
    ProcessOptions options;
    options.env = Env();
    options.input = input;
    return Orvel(std::move(args), options);
  }
};

TEST_F(OrvelIo, SqlPrintsEveryResultAndWhatEachStatementDid) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The cases share one database and run in this order: the third puts its trigger on the table T
  // that the second made, and its count of 2 is the two rows inserted there.
  const Case cases[] = {
      {"two queries", "SELECT 1 AS A; SELECT 'x;y' AS B",
       "A\n-\n1\n(1 row)\n\nB\n---\nx;y\n(1 row)\n"},
      {"statements without an answer", "CREATE TABLE T (X INTEGER); INSERT INTO T VALUES (1), (2);",
       "CREATE TABLE\n\nINSERT 0 2\n"},
      {"a trigger body holds semicolons",
       "CREATE TRIGGER TR AFTER INSERT ON T BEGIN SELECT 1; SELECT 2; END; SELECT COUNT(*) AS N "
       "FROM T",
       "CREATE TRIGGER\n\nN\n-\n2\n(1 row)\n"},
      {"comments and blanks are no statements", "-- first\nSELECT 3 AS C; /* done */ ;\n",
       "C\n-\n3\n(1 row)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ok({"sql", c.text}), c.expected);
  }

  // A text without any statement is an error with nothing on stdout, so a script that passes an
  // empty variable notices it.
  for (const char* empty : {"", "  ", "-- only a comment", ";;"}) {
    SCOPED_TRACE(std::string("empty: \"") + empty + "\"");
    const auto result = Orvel({"sql", empty});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("no statement"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }

  const auto failing = Orvel({"sql", "SELECT 1 AS A;\nSELEKT 2"});
  EXPECT_EQ(failing.exitStatus, 1);
  EXPECT_EQ(failing.out, "A\n-\n1\n(1 row)\n\n");
  EXPECT_NE(failing.err.find("statement 2 (line 2) failed"), std::string::npos) << failing.err;
}

TEST_F(OrvelIo, SqlReadsItsTextFromAFileOrStandardInput) {
  const auto file = WriteFile("q.sql", "SELECT 5 AS F;\n");
  EXPECT_EQ(Ok({"sql", "-f", file.string(), "--format", "csv"}), "F\n5\n");
  // No text at all, "-" as the text and "-" as the file all mean standard input.
  for (std::vector<std::string> args : {std::vector<std::string>{"sql", "--format", "csv"},
                                        {"sql", "-", "--format", "csv"},
                                        {"sql", "-f", "-", "--format", "csv"}}) {
    const auto result = WithInput(args, "SELECT 6 AS S");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "S\n6\n");
  }
  const auto missing = Orvel({"sql", "-f", (dir_ / "none.sql").string()});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("cannot read " + (dir_ / "none.sql").string() + ": no such file"),
            std::string::npos)
      << missing.err;
}

TEST_F(OrvelIo, NullsNeverReadAsNumbersAndJsonKeepsOneTypePerColumn) {
  // The declared column types decide how values print: 1 in a BOOLEAN column becomes true, and
  // 1704067200 seconds in a DATETIME column becomes midnight UTC on 2024-01-01. The second row is
  // NULL throughout.
  Ok({"sql",
      "CREATE TABLE N (I INTEGER, R DOUBLE, B BOOLEAN, D DATETIME, F FLOAT);"
      "INSERT INTO N VALUES (1, 1.5, 1, 1704067200, 0.5), (NULL, NULL, NULL, NULL, NULL)"});
  // SQLite sorts NULL below every number, so descending order puts the NULL row last. In CSV it is
  // five empty fields, hence four commas.
  EXPECT_EQ(Ok({"sql", "SELECT I, R, B, D, F FROM N ORDER BY I DESC", "--format", "csv"}),
            "I,R,B,D,F\n1,1.5,true,2024-01-01T00:00:00+00:00,0.5\n,,,,\n");
  const auto rows = nlohmann::json::parse(
      Ok({"sql", "SELECT I, R, B, D, F FROM N ORDER BY I DESC", "--format", "json"}));
  ASSERT_EQ(rows.size(), 2u);
  for (const char* column : {"I", "R", "B", "D", "F"}) {
    SCOPED_TRACE(column);
    EXPECT_FALSE(rows[0][column].is_null());
    EXPECT_TRUE(rows[1][column].is_null());
  }
  // A table spells NULL out, where CSV leaves the field empty.
  EXPECT_NE(Ok({"sql", "SELECT I, R FROM N WHERE I IS NULL"}).find("NULL | NULL"),
            std::string::npos);
  // No NaN or infinity in JSON: null, and the column stays numbers otherwise.
  const auto special = nlohmann::json::parse(
      Ok({"sql", "SELECT 1e999 AS X UNION ALL SELECT -1e999 UNION ALL SELECT 2.5", "--format",
          "json"}));
  // 1e999 is beyond the range of a double, so SQLite reads it as infinity; that is how the query
  // gets one of each sign.
  ASSERT_EQ(special.size(), 3u);
  EXPECT_TRUE(special[0]["X"].is_null());
  EXPECT_TRUE(special[1]["X"].is_null());
  EXPECT_EQ(special[2]["X"], 2.5);
  // The engine keeps an integer beyond 2^53 exact as text: strings throughout.
  const auto wide = nlohmann::json::parse(
      Ok({"sql", "SELECT 9007199254740993 AS X UNION ALL SELECT 1 UNION ALL SELECT NULL",
          "--format", "json"}));
  ASSERT_EQ(wide.size(), 3u);
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992. One such value
  // turns the whole column into strings, so the 1 beside it becomes "1", while NULL stays null.
  EXPECT_EQ(wide[0]["X"], "9007199254740993");
  EXPECT_EQ(wide[1]["X"], "1");
  EXPECT_TRUE(wide[2]["X"].is_null());
}

TEST_F(OrvelIo, RangeSaysOnStderrWhenItsLimitHidesValues) {
  // Five values a minute apart from midnight UTC on 2024-01-01, all inside the one-day range asked
  // for below.
  std::string csv = "ID,DT,VAL\n";
  for (int i = 0; i < 5; ++i)
    csv += "3," + std::to_string(1704067200 + 60 * i) + "," + std::to_string(i) + "\n";
  Ok({"write", WriteFile("five.csv", csv).string()});
  struct Case {
    std::vector<std::string> extra;
    std::size_t lines;  // CSV lines with the header
    bool warned;
  };
  // The expected lines are the values shown plus the header: a limit of 2 gives 3 lines. A limit
  // of 5 is met exactly but hides nothing, so there is no warning, and 0 shows all five values
  // just as --all does.
  const Case cases[] = {
      {{"--limit", "2"}, 3, true},  {{"--limit", "5"}, 6, false}, {{"--limit", "4"}, 5, true},
      {{"--limit", "0"}, 6, false}, {{"--all"}, 6, false},        {{}, 6, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"range", "3",          "--from",   "2024-01-01",
                                     "--to",  "2024-01-02", "--format", "csv"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(c.extra.empty() ? "default" : c.extra.front());
    const auto result = Orvel(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Lines(result.out).size(), c.lines);
    EXPECT_EQ(result.err.find("stopped at the limit") != std::string::npos, c.warned) << result.err;
  }
  // --all and --limit contradict each other, so the command line is refused with status 2.
  EXPECT_EQ(Orvel({"range", "3", "--from", "0", "--to", "9", "--all", "--limit", "3"}).exitStatus,
            2);
}

TEST_F(OrvelIo, WriteCountsNewAndReplacedValuesApart) {
  Ok({"write", WriteFile("first.csv",
                         "ID,DT,VAL\n1,2024-01-01T00:00:00,1\n1,2024-01-01T00:01:00,2\n"
                         "3,2024-01-01T00:00:00,1\n3,2024-01-01T00:05:00,1\n")
                   .string()});
  struct Case {
    const char* name;
    std::string csv;
    std::string said;
  };
  const Case cases[] = {
      {"one new, one replaced", "ID,DT,VAL\n1,2024-01-01T00:01:00,5\n1,2024-01-01T00:02:00,6\n",
       "wrote 2 values to ARCH through WRITE_ARCH: 1 new, 1 replaced\n"},
      {"a line repeated within the input",
       "ID,DT,VAL\n2,2024-01-01T00:00:00,1\n2,2024-01-01T00:00:00,2\n2,1704067200,3\n",
       "wrote 1 value to ARCH through WRITE_ARCH: 1 new, 0 replaced; 2 lines gave an ID and DT "
       "that a later line gave again, which replaced them\n"},
      // Counted where the lines lie (they are in key order), id by id.
      {"two ids in order, values replaced in each",
       "ID,DT,VAL\n1,2024-01-01T00:00:30,1\n1,2024-01-01T00:01:00,2\n3,2024-01-01T00:00:00,3\n"
       "3,2024-01-01T00:03:00,4\n3,2024-01-01T00:05:00,5\n",
       "wrote 5 values to ARCH through WRITE_ARCH: 2 new, 3 replaced\n"},
      // Sorted first.
      {"out of order, a repeat and replaced values",
       "ID,DT,VAL\n3,2024-01-01T00:05:00,1\n1,2024-01-01T00:01:30,2\n3,2024-01-01T00:05:00,3\n"
       "1,2024-01-01T00:00:30,4\n",
       "wrote 3 values to ARCH through WRITE_ARCH: 1 new, 2 replaced; 1 line gave an ID and DT "
       "that a later line gave again, which replaced it\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ok({"write", WriteFile("w" + std::to_string(++n) + ".csv", c.csv).string()}), c.said);
  }
  EXPECT_EQ(CountRows("ARCH"), 9);
  EXPECT_EQ(Ok({"sql", "SELECT VAL FROM ARCH WHERE ID = 2", "--format", "csv"}), "VAL\n3\n");
  EXPECT_EQ(Ok({"sql", "SELECT VAL FROM ARCH WHERE ID = 3 ORDER BY DT", "--format", "csv"}),
            "VAL\n3\n4\n3\n");
}

TEST_F(OrvelIo, WriteReadsStandardInputOnceWithAnyDelimiterAndByteOrderMark) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string input;
  };
  // Each case writes an ID of its own, 10 to 14, so each must report one new value, and the count
  // after the loop shows that all five arrived as 1.5.
  const Case cases[] = {
      {"comma", {}, "ID,DT,VAL\n10,2024-01-01T00:00:00,1.5\n"},
      {"byte-order mark", {}, "\xEF\xBB\xBFID,DT,VAL\n11,2024-01-01T00:00:00,1.5\n"},
      {"semicolon", {"--delimiter", ";"}, "ID;DT;VAL\n12;2024-01-01T00:00:00;1.5\n"},
      {"tab", {"--delimiter", "tab"}, "ID\tDT\tVAL\n13\t2024-01-01T00:00:00\t1.5\n"},
      {"CR LF", {}, "ID,DT,VAL\r\n14,2024-01-01T00:00:00,1.5\r\n"},
  };
  for (const Case& c : cases) {
    // The same command line serves all cases; only the extra options and the bytes on standard
    // input differ.
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"write", "-"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto result = WithInput(args, c.input);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "wrote 1 value to ARCH through WRITE_ARCH: 1 new, 0 replaced\n");
  }
  EXPECT_EQ(CountRows("ARCH WHERE VAL = 1.5"), 5);
  const auto bad = WithInput({"write", "-"}, "ID,DT,VAL\n1,2024-01-01,x\n");
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_NE(bad.err.find("standard input:2: column VAL"), std::string::npos) << bad.err;
  // A delimiter of two characters that is not a known word such as "tab" is a usage error.
  EXPECT_EQ(Orvel({"write", "-", "--delimiter", "ab"}).exitStatus, 2);
}

TEST_F(OrvelIo, CsvAndJsonCarryTheOffsetAndUtcMeansUtcBothWays) {
  // POSIX zones count westwards, so "<+03>-3" is three hours ahead of UTC. Env reads tz_ for every
  // run, so the change holds for all runs from here on.
  tz_ = "<+03>-3";
  Ok({"write", WriteFile("v.csv", "ID,DT,VAL\n4,2024-01-01T12:00:00Z,1\n").string()});
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The value was written at 12:00Z. A time without a zone is local, so 15:00 finds it, and with
  // --utc 12:00 does. At 11:59 with --utc there is no value yet, so only the header is printed.
  // The range has equal ends and still returns the value, so both ends are inclusive.
  const Case cases[] = {
      {{"read", "4", "--at", "2024-01-01T15:00", "--format", "csv"},
       "ID,DT,VAL,STATE\n4,2024-01-01T15:00:00+03:00,1,0\n"},
      {{"read", "4", "--at", "2024-01-01T12:00", "--format", "csv", "--utc"},
       "ID,DT,VAL,STATE\n4,2024-01-01T12:00:00Z,1,0\n"},
      {{"read", "4", "--at", "2024-01-01T11:59", "--utc"},
       "ID | DT | VAL | STATE\n---+----+-----+------\n(0 rows)\n"},
      {{"range", "4", "--from", "2024-01-01T12:00", "--to", "2024-01-01T12:00", "--utc", "--format",
        "json"},
       "[\n  {\n    \"ID\": 4,\n    \"DT\": \"2024-01-01T12:00:00Z\",\n    \"VAL\": 1.0,\n    "
       "\"STATE\": 0\n  }\n]\n"},
  };
  for (const Case& c : cases) {
    // Every case has at least five arguments, which args[4] relies on; a shorter one would read
    // past the end.
    SCOPED_TRACE(c.args[0] + " " + c.args[4]);
    EXPECT_EQ(Ok(c.args), c.expected);
  }
  // --utc reads the CSV's times without a zone as UTC too.
  Ok({"write", WriteFile("u.csv", "ID,DT,VAL\n5,2024-01-01T12:00:00,2\n").string(), "--utc"});
  // Read as local time, 12:00 would have been stored as 09:00Z and printed so here.
  EXPECT_EQ(Ok({"read", "5", "--at", "2024-01-01T12:00:00Z", "--format", "csv", "--utc"}),
            "ID,DT,VAL,STATE\n5,2024-01-01T12:00:00Z,2,0\n");
}

TEST_F(OrvelIo, ALocalTimeInTheOtherSeasonIsWarnedAbout) {
  // Central European time: +01:00 in winter, +02:00 in summer. Of January and
  // July, exactly one lies in a season other than today's.
  tz_ = "CET-1CEST,M3.5.0,M10.5.0/3";
  // The file holds one winter and one summer time, so the warning must come whatever the date of
  // the run.
  const auto result = Orvel(
      {"write",
       WriteFile("s.csv", "ID,DT,VAL\n6,2024-01-15T12:00,1\n6,2024-07-15T12:00,2\n").string()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The text stops at the colon before the line number, because which of the two lines is named
  // depends on the season in which the test runs.
  EXPECT_NE(result.err.find("warning: a local time (" + (dir_ / "s.csv").string() + ":"),
            std::string::npos)
      << result.err;
  const auto zoned = Orvel({"write", WriteFile("z.csv",
                                               "ID,DT,VAL\n7,2024-07-15T12:00+02:00,1\n"
                                               "7,2024-01-15T12:00Z,1\n")
                                         .string()});
  EXPECT_EQ(zoned.err, "") << "zoned times are exact in every season";
}

TEST_F(OrvelIo, WhatCannotCrossToTheEngineWholeIsRefusedAndNothingChanges) {
  // The length is given because a string made from the literal alone would end at the NUL: 6
  // characters, the NUL, 8 more and the newline make 16.
  const auto nulPassword = WriteFile("nul.txt", std::string("secret\0whatever\n", 16));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  // The same file is used once as the password to set and once as the one to log in with, since
  // the two are read for different purposes.
  const Case cases[] = {
      {"a new password with a NUL",
       {"user", "add", "eve", "--new-password-file", nulPassword.string()},
       "NUL byte"},
      {"a login password with a NUL",
       {"sql", "SELECT 1", "--password-file", nulPassword.string()},
       "NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Orvel(c.args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // The admin alone is listed, so the refused "user add" left no half-made user behind.
  EXPECT_EQ(Ok({"user", "list", "--format", "csv"}), "NAME,ROLE\nadmin,admin\n");

  ProcessOptions empty;
  empty.env = Env();
  // A variable that is set but empty gets a message naming it, rather than a plain login failure.
  empty.env["ORVEL_PASSWORD"] = "";
  const auto emptyPassword = Orvel({"sql", "SELECT 1"}, empty);
  EXPECT_EQ(emptyPassword.exitStatus, 1);
  EXPECT_NE(emptyPassword.err.find("the password in ORVEL_PASSWORD is empty"), std::string::npos)
      << emptyPassword.err;

  const auto open = WriteFile("open.txt", std::string(kPassword) + "\n");
  // WriteFile leaves the file to its owner only, so read access for others has to be added back to
  // provoke the warning.
  std::filesystem::permissions(open, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  const auto warned = Orvel({"sql", "SELECT 1", "--password-file", open.string()});
  // The open file is only warned about; the password in it still logs in.
  EXPECT_EQ(warned.exitStatus, 0);
  EXPECT_NE(warned.err.find("has group or world access"), std::string::npos) << warned.err;
}

// The engine makes the file 0600 itself, whatever the umask, for orvel and
// for any other caller of its admin API.
// The rows each statement changed itself, as psql counts them: rows that
// triggers wrote (a log here, the engine's events on ARCH) are not in it.
TEST_F(OrvelIo, SqlCountsTheRowsEachStatementChanged) {
  // The trigger writes two LOG rows for every row deleted from T, so a count that included trigger
  // work would come out three times too high.
  Ok({"sql",
      "CREATE TABLE T (X INTEGER PRIMARY KEY, Y); CREATE TABLE LOG (X);"
      "CREATE TRIGGER TR AFTER DELETE ON T BEGIN INSERT INTO LOG VALUES (OLD.X); "
      "INSERT INTO LOG VALUES (OLD.X); END"});
  // Five values of ID 7 make the counts of 5 for the UPDATE and DELETE on ARCH below.
  std::string csv = "ID,DT,VAL\n";
  for (int i = 0; i < 5; ++i) csv += "7," + std::to_string(1709596800 + i * 60) + ",1\n";
  Ok({"write", WriteFile("seven.csv", csv).string()});
  struct Case {
    std::string statement;
    std::string says;
  };
  // The statements build on each other. T gets rows 1 to 4, then 11 to 14; the DELETE removes the
  // latter four, the one led by WITH removes row 1, and the last returns the remaining 2, 3 and 4.
  // Adding or moving a case changes the later counts.
  const Case cases[] = {
      {"INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')", "INSERT 0 4\n"},
      {"INSERT INTO T SELECT X + 10, Y FROM T", "INSERT 0 4\n"},
      {"UPDATE T SET Y = 'z' WHERE X > 10", "UPDATE 4\n"},
      {"UPDATE T SET Y = 'none' WHERE X > 100", "UPDATE 0\n"},
      {"REPLACE INTO T VALUES (1, 'again')", "REPLACE 1\n"},
      {"-- the trigger writes two rows of LOG for each\nDELETE FROM T WHERE X > 10", "DELETE 4\n"},
      {"UPDATE ARCH SET VAL = VAL + 1 WHERE ID = 7", "UPDATE 5\n"},
      {"/* all */ delete from ARCH where ID = 7", "DELETE 5\n"},
      // Led by WITH, the engine cannot tell: the kind alone.
      {"WITH S AS (SELECT 1 AS X) DELETE FROM T WHERE X IN (SELECT X FROM S)", "WITH\n"},
      {"CREATE TABLE U (A)", "CREATE TABLE\n"},
      {"DELETE FROM T RETURNING X", "X\n-\n2\n3\n4\n(3 rows)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(Ok({"sql", c.statement}), c.says);
  }
  // Four rows, then one, then three were deleted, with two LOG rows each: 16. The REPLACE adds
  // none, because SQLite fires delete triggers for replaced rows only when recursive triggers are
  // on.
  EXPECT_EQ(CountRows("LOG"), 2 * 4 + 2 * 1 + 2 * 3);
  // Each statement of a text has its own count.
  EXPECT_EQ(Ok({"sql", "INSERT INTO U VALUES (1); INSERT INTO U VALUES (2), (3); DELETE FROM U"}),
            "INSERT 0 1\n\nINSERT 0 2\n\nDELETE 3\n");
}

TEST_F(OrvelIo, TheDatabaseFileIsForItsOwnerOnly) {
  struct stat info {};
  ASSERT_EQ(::stat(db_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The masks run from taking nothing away to 0277, which even removes the owner's write bit: a
  // file asked for as 0666 would end up as 0400. Only a mode set explicitly gives 0600 under all
  // of them.
  for (const mode_t mask : {0000, 0002, 0022, 0077, 0277}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // The engine is called in this very process, so the mask has to change here and not just in
    // the child. It is put back before the checks, because a failing ASSERT returns at once and
    // would leave it changed for later tests.
    const mode_t previous = ::umask(mask);  // the child inherits it
    // to_string writes the mask in decimal, so 0022 gives "orvel-18.db"; the names only need to
    // differ.
    const std::filesystem::path byOrvel = dir_ / ("orvel-" + std::to_string(mask) + ".db");
    const std::filesystem::path byEngine = dir_ / ("engine-" + std::to_string(mask) + ".db");
    const auto init = Orvel({"init", "--db", byOrvel.string()}, false);
    zelmde_engine::CreateDatabase(byEngine, "admin", kPassword);
    ::umask(previous);
    EXPECT_EQ(init.exitStatus, 0) << init.err;
    for (const auto& file : {byOrvel, byEngine}) {
      ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
      // The wider mask also covers the set-user-ID, set-group-ID and sticky bits, which must be
      // clear too.
      EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
    }
    // Shows that a file made through the engine's API opens in orvel with the same admin password,
    // which Env supplies.
    const auto login = Orvel({"sql", "SELECT 1", "--db", byEngine.string()}, false);
    EXPECT_EQ(login.exitStatus, 0) << login.err;
  }
}

TEST_F(OrvelIo, CtrlCStopsALongStatementWithStatus130) {
  ProcessOptions options;
  options.env = Env();
  // The recursion has no end condition, so the statement can end only by being interrupted. The
  // arguments are given in full because RunningProcess is started directly and nothing adds --db.
  options.args = {"sql",
                  "WITH RECURSIVE R(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM R) "
                  "SELECT COUNT(*) FROM R",
                  "--db", db_.string()};
  RunningProcess process(OrvelBinary(), options);
  // Gives orvel time to start and get into the statement before the signal is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  process.Signal(SIGINT);
  const auto result = process.Wait(seconds(20));
  // Signal 0 means that orvel exited by itself instead of being killed. 130 is the shell
  // convention of 128 plus the number of SIGINT, 2.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 130) << result.err;
  EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  // The interrupted run must leave the database usable.
  Ok({"sql", "SELECT 1"});
}

TEST_F(OrvelIo, AResultThatDoesNotFitEndsInAClearErrorWithNothingPrinted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#else
  ProcessOptions options;
  options.env = Env();
  // prlimit limits the address space to 300,000,000 bytes and then runs the command that follows.
  // The fixed text is 25 characters long, so 20 million rows need at least 500 million bytes and
  // cannot fit.
  options.args = {"--as=300000000",
                  OrvelBinary(),
                  "sql",
                  "WITH RECURSIVE R(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM R WHERE X < "
                  "20000000) SELECT X, 'some text to make it big ' || X AS T FROM R",
                  "--db",
                  db_.string()};
  // Called directly because Orvel would start the orvel binary itself, with no room for prlimit in
  // front.
  const auto result = RunProcess("/usr/bin/prlimit", options);
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find("out of memory"), std::string::npos) << result.err;
  // Nothing is printed before the whole result is there, so a script never sees a part of it.
  EXPECT_EQ(result.out, "");
#endif
}

TEST_F(OrvelIo, VersionAndHelpWithExamplesForEveryCommand) {
  const auto version = Orvel({"--version"}, false);
  EXPECT_EQ(version.exitStatus, 0);
  ASSERT_FALSE(version.out.empty());
  EXPECT_EQ(Lines(version.out).front(),
            "orvel " ORVELNET_VERSION " (ORVELNet " ORVELNET_VERSION ")");
  for (std::vector<std::string> command : {std::vector<std::string>{"init"},
                                           {"user"},
                                           {"user", "add"},
                                           {"user", "list"},
                                           {"sql"},
                                           {"read"},
                                           {"range"},
                                           {"write"},
                                           {"calc"},
                                           {"listen"},
                                           {"demo"}}) {
    std::string shown;
    for (const auto& word : command) shown += " " + word;
    SCOPED_TRACE(shown);
    std::vector<std::string> help = {"help"};
    help.insert(help.end(), command.begin(), command.end());
    const auto viaHelp = Orvel(help, false);
    EXPECT_EQ(viaHelp.exitStatus, 0) << viaHelp.err;
    EXPECT_NE(viaHelp.out.find("Examples:\n  orvel " + command.front()), std::string::npos)
        << viaHelp.out;
    command.push_back("--help");
    EXPECT_EQ(Orvel(command, false).out, viaHelp.out);
  }
  EXPECT_EQ(Orvel({"help", "nothing"}, false).exitStatus, 2);
  // The man page is made from --help-all: every command's help, examples included.
  const auto all = Orvel({"--help-all"}, false);
  EXPECT_EQ(all.exitStatus, 0);
  for (const char* usage : {"Usage: orvel init", "Usage: orvel user add", "Usage: orvel sql",
                            "Usage: orvel range", "Usage: orvel write", "Usage: orvel listen"}) {
    SCOPED_TRACE(usage);
    const auto at = all.out.find(usage);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(all.out.find("Examples:", at), std::string::npos);
  }
}

}  // namespace
}  // namespace orvel_test
