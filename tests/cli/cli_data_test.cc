// orvel's data commands as a user runs them: sql, write, read, range, calc,
// with real databases and their exact output.
#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

// Drives the orvel binary through its data commands and compares what it prints, or how it fails,
// with exact expected text. The usual path is a CSV file written into the test's temporary folder,
// loaded with write, then read back through sql, read, range or calc. Each test builds on the
// database its fixture prepares, so row counts and "new" or "replaced" figures depend on what that
// same test wrote earlier. Table-driven tests run their cases against one shared database, which
// makes leftovers from one case visible to the next.
constexpr std::int64_t kJan1 = 1704067200;  // 2024-01-01T00:00:00Z

// Row i lies at first + i * step and has VAL i, so a value read back tells which row it came from.
// ArchiveCsv(9, kJan1, 60, 3) gives 0, 1 and 2 at 00:00, 00:01 and 00:02. There is no STATE
// column, so STATE takes its default; a count of 0 leaves only the header.
std::string ArchiveCsv(std::int32_t id, std::int64_t first, std::int64_t step, int count) {
  std::string csv = "ID,DT,VAL\n";
  for (int i = 0; i < count; ++i) {
    csv += std::to_string(id) + "," + std::to_string(first + i * step) + "," + std::to_string(i) +
           "\n";
  }
  return csv;
}

class OrvelData : public OrvelCli {
 protected:
  // Has to run before anything writes to NOTES or counts its rows. The four columns cover an
  // integer, a text, a double and a date-time, so one file can exercise each conversion.
  void MakeNotesTable() {
    Ok({"sql", "CREATE TABLE NOTES (ID INTEGER, TITLE TEXT, WEIGHT DOUBLE, SEEN DATETIME)"});
  }
};

TEST_F(OrvelData, ArchiveValuesWrittenFromCsvReadBackExactly) {
  const auto csv = WriteFile("arch.csv",
                             "ID,DT,VAL,STATE\n"
                             "7,2024-01-01T00:00:00,1.5,0\n"
                             "7,2024-01-01T00:01:00,-2.25,1\n"
                             "7,1704067320,3,\n"  // Unix seconds; no STATE: its default
                             "8,2024-01-01T00:00:30,100.125,0\n");
  // Without --table or --rows the values go to ARCH through WRITE_ARCH. The "4 new" holds because
  // no row of this file repeats another's ID and DT.
  EXPECT_EQ(Ok({"write", csv.string()}),
            "wrote 4 values to ARCH through WRITE_ARCH: 4 new, 0 replaced\n");

  // 1704067320 is kJan1 + 120, which is 00:02:00. That row is expected although --to names the
  // same second, so the end of a range is inclusive.
  EXPECT_EQ(
      Ok({"range", "7", "--from", "2024-01-01", "--to", "2024-01-01T00:02:00", "--format", "csv"}),
      "ID,DT,VAL,STATE\n"
      "7,2024-01-01T00:00:00+00:00,1.5,0\n"
      "7,2024-01-01T00:01:00+00:00,-2.25,1\n"
      "7,2024-01-01T00:02:00+00:00,3,0\n");
  // Rows come in the order the ids are asked for, 8 before 7. Each id gives its last value at or
  // before the moment: for 7 at 00:01:30 that is the one at 00:01:00, not the later one at
  // 00:02:00.
  EXPECT_EQ(Ok({"read", "8", "7", "--at", "2024-01-01T00:01:30", "--format", "csv"}),
            "ID,DT,VAL,STATE\n"
            "8,2024-01-01T00:00:30+00:00,100.125,0\n"
            "7,2024-01-01T00:01:00+00:00,-2.25,1\n");

  // Aggregates of DT are date-times too, aliased or not; COUNT stays a number.
  const auto span = nlohmann::json::parse(
      Ok({"sql", "SELECT MIN(DT), max(a.DT) AS last, COUNT(DT) AS n FROM ARCH a", "--format",
          "json"}));
  ASSERT_EQ(span.size(), 1u);
  // An aggregate without an alias is keyed by its expression as typed.
  EXPECT_EQ(span[0]["MIN(DT)"], "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(span[0]["last"], "2024-01-01T00:02:00+00:00");
  EXPECT_EQ(span[0]["n"], 4);
}

TEST_F(OrvelData, NewRowsKeepQuotesLineBreaksAndNulls) {
  MakeNotesTable();
  // Record 2 leaves WEIGHT and SEEN empty without quotes, which must become nulls rather than 0 or
  // a date. Record 3 spans two lines of the file, and record 4 has a quoted empty text.
  const auto csv = WriteFile("notes.csv",
                             "ID,TITLE,WEIGHT,SEEN\n"
                             "1,\"comma, inside\",0.5,2024-05-06T07:08:09\n"
                             "2,\"quote \"\" inside\",,\n"
                             "3,\"two\nlines\",2,1715000000\n"
                             "4,\"\",-1,2024-05-06\n");
  EXPECT_EQ(Ok({"write", csv.string(), "--rows", "--table", "NOTES"}),
            "wrote 4 new rows to NOTES\n");

  const auto rows = nlohmann::json::parse(
      Ok({"sql", "SELECT ID, TITLE, WEIGHT, SEEN FROM NOTES ORDER BY ID", "--format", "json"}));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["TITLE"], "comma, inside");
  EXPECT_EQ(rows[0]["WEIGHT"], 0.5);
  EXPECT_EQ(rows[0]["SEEN"], "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(rows[1]["TITLE"], "quote \" inside");
  EXPECT_TRUE(rows[1]["WEIGHT"].is_null());
  EXPECT_TRUE(rows[1]["SEEN"].is_null());
  EXPECT_EQ(rows[2]["TITLE"], "two\nlines");
  // 1715000000 is 46400 seconds after midnight of 2024-05-06, and 46400 = 12 * 3600 + 53 * 60 +
  // 20.
  EXPECT_EQ(rows[2]["SEEN"], "2024-05-06T12:53:20+00:00");
  // The library hands an empty text back as a null cell.
  EXPECT_TRUE(rows[3]["TITLE"].is_null());
  EXPECT_EQ(rows[3]["WEIGHT"], -1);

  // The table form spells a null out as NULL and aligns to the widest cell or heading, here the
  // six letters of WEIGHT.
  EXPECT_EQ(Ok({"sql", "SELECT ID, WEIGHT FROM NOTES ORDER BY ID"}),
            "ID | WEIGHT\n"
            "---+-------\n"
            " 1 |    0.5\n"
            " 2 |   NULL\n"
            " 3 |      2\n"
            " 4 |     -1\n"
            "(4 rows)\n");
  // CSV output has to quote again what needed quotes on the way in: the inner quote is doubled and
  // the line break stays inside its field.
  EXPECT_EQ(
      Ok({"sql", "SELECT ID, TITLE FROM NOTES WHERE ID IN (2, 3) ORDER BY ID", "--format", "csv"}),
      "ID,TITLE\n"
      "2,\"quote \"\" inside\"\n"
      "3,\"two\nlines\"\n");
}

TEST_F(OrvelData, ABadCsvLineIsNamedAndNothingOfTheFileIsWritten) {
  MakeNotesTable();
  struct Case {
    const char* name;
    const char* table;  // ARCH through WRITE_ARCH, or NOTES as rows
    // A std::string, not a char pointer, because two cases contain a NUL byte. They pass their
    // length explicitly (17 and 16 bytes), as the text would otherwise end at the NUL and the case
    // would test nothing.
    std::string content;
    const char* where;
    const char* message;
  };
  const Case cases[] = {
      {"too few fields", "ARCH", "ID,DT,VAL\n1,2024-01-01,1\n2,2024-01-01\n",
       ":3:", "2 fields where the header has 3"},
      {"not a number", "ARCH", "ID,DT,VAL\n1,2024-01-01,abc\n", ":2:", "column VAL"},
      {"not a date", "ARCH", "ID,DT,VAL\n1,2024-01-01,1\n1,2024-01-01T00:01,2\n1,2024-13-01,3\n",
       ":4:", "column DT"},
      {"id beyond 32 bits", "ARCH", "ID,DT,VAL\n99999999999,2024-01-01,1\n", ":2:", "column ID"},
      {"quote never closed", "ARCH", "ID,DT,VAL\n1,2024-01-01,1\n2,\"2024-01-01,2\n",
       ":3:", "never closed"},
      {"stray quote", "ARCH", "ID,DT,VAL\n1,2024-01-01,1\n2,20\"24,2\n", ":3:", "malformed CSV"},
      {"duplicate column", "ARCH", "ID,ID,VAL\n1,2,3\n", ":1:", "appears twice"},
      {"unknown type", "ARCH", "ID:long,DT,VAL\n1,2024-01-01,1\n", ":1:", "unknown column type"},
      {"empty file", "ARCH", "", ": the input", "empty"},
      {"not UTF-8", "NOTES", "ID,TITLE\n1,\xff\xfe\n", ":2:", "UTF-8"},
      {"after a record of three lines", "NOTES", "ID,TITLE\n1,\"a\nb\nc\"\nx,ok\n",
       ":5:", "column ID"},
      {"after a blank CR LF line", "ARCH", "ID,DT,VAL\r\n1,2024-01-01,1\r\n\r\nx,2024-01-01,2\r\n",
       ":4:", "column ID"},
      {"duplicate column in another case", "ARCH", "ID,DT,VAL,val\n1,2024-01-01,1,2\n",
       ":1:", "appears twice"},
      {"a NUL inside a text", "NOTES", std::string("ID,TITLE\n1,ab\0cd\n", 17), ":2:", "NUL byte"},
      {"a NUL inside a quoted text", "NOTES", std::string("ID,TITLE\n1,\"x\0\"\n", 16),
       ":2:", "NUL byte"},
      {"a fraction of a second", "ARCH",
       "ID,DT,VAL\n1,2024-01-01T00:00:00,1\n1,2024-01-01T00:00:00.25,2\n",
       ":3:", "fraction of a second"},
      {"a zoned time with a fraction", "ARCH", "ID,DT,VAL\n1,2024-01-01T00:00:00.5Z,1\n",
       ":2:", "fraction of a second"},
      // The archive keeps no row without its value or its key.
      {"an empty VAL", "ARCH", "ID,DT,VAL,STATE\n1,2024-01-01,1,0\n1,2024-01-02,,0\n",
       ":3:", "column VAL is empty: the archive keeps no row without a value"},
      {"an empty DT", "ARCH", "ID,DT,VAL\n1,,1\n",
       ":2:", "column DT is empty: the archive keeps no row without its DT"},
      {"no VAL column", "ARCH", "ID,DT\n1,2024-01-01\n",
       ":1:", "the header has no VAL column: archive values need ID, DT and VAL"},
      // Not cut to 0xab: the last digit would be lost.
      {"an odd number of hex digits", "NOTES", "ID,TITLE:blob\n1,0x00ff\n2,0xabc\n",
       ":3:", "\"0xabc\" is not hex bytes: it has an odd number of hex digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = WriteFile("bad.csv", c.content);
    std::vector<std::string> args = {"write", file.string(), "--table", c.table};
    // The std::string makes this a comparison of characters; two char pointers would be compared
    // by address.
    if (std::string(c.table) == "NOTES") args.push_back("--rows");
    const auto result = Orvel(args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find(std::string("bad.csv") + c.where), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Both tables are counted whichever one the case names. As the cases share a database, rows
    // left by one would also fail those after it.
    EXPECT_EQ(CountRows("ARCH"), 0);
    EXPECT_EQ(CountRows("NOTES"), 0);
  }
}

TEST_F(OrvelData, ReadAtNowOrWithoutAMomentGivesTheLatestValuesTheArchiveHolds) {
  // 2038-01-19T03:14:07Z is the last second the archive holds: after now.
  Ok({"write", WriteFile("v.csv",
                         "ID,DT,VAL\n1,2024-01-01T00:00:00Z,1\n1,2038-01-19T03:14:07Z,2\n"
                         "2,2024-01-01T00:00:00Z,3\n")
                   .string()});
  // The value of 2038 still lies ahead of the clock, so id 1 falls back to its value of 2024. This
  // expectation holds only while the tests run before that moment.
  const std::string before2038 =
      "ID,DT,VAL,STATE\n1,2024-01-01T00:00:00+00:00,1,0\n2,2024-01-01T00:00:00+00:00,3,0\n";
  const std::string last =
      "ID,DT,VAL,STATE\n1,2038-01-19T03:14:07+00:00,2,0\n2,2024-01-01T00:00:00+00:00,3,0\n";
  EXPECT_EQ(Ok({"read", "1", "2", "--format", "csv"}), before2038);
  EXPECT_EQ(Ok({"read", "1", "2", "--at", "now", "--format", "csv"}), before2038);
  // The first moment equals the last value's own time, which must count as reached. The other two
  // lie beyond what 32-bit seconds can hold and must still give the latest value instead of an
  // error.
  for (const char* later : {"2038-01-19T03:14:07Z", "2040-01-01", "9999-12-31T23:59:59"}) {
    SCOPED_TRACE(later);
    EXPECT_EQ(Ok({"read", "1", "2", "--at", later, "--format", "csv"}), last);
  }
  // range takes now as well.
  EXPECT_EQ(Ok({"range", "2", "--from", "2024-01-01", "--to", "now", "--format", "csv"}),
            "ID,DT,VAL,STATE\n2,2024-01-01T00:00:00+00:00,3,0\n");
  // Before the first second the archive holds, nothing can lie: refused.
  const auto early = Orvel({"read", "1", "--at", "1901-12-13T20:45:51Z"});
  // One second below the least time, so this tests the exact edge. The status is 2, for an
  // argument refused, where faults in a file's content end with 1.
  EXPECT_EQ(early.exitStatus, 2);
  EXPECT_EQ(early.err,
            "orvel: --at 1901-12-13T20:45:51Z lies before the first time the archive can hold "
            "(1901-12-13T20:45:52Z, the least 32-bit Unix second): no value lies at or before "
            "it\n");
}

TEST_F(OrvelData, AHeaderInAnyCaseIsWrittenAndCountedTheSame) {
  const char* headers[] = {"ID,DT,VAL", "id,dt,val", "Id,dT,Val:double"};
  // Incremented before use, so the headers get ids 11, 12 and 13. With a shared id the second
  // header's first write would report "0 new, 2 replaced".
  int id = 10;
  for (const char* header : headers) {
    SCOPED_TRACE(header);
    const std::string ids = std::to_string(++id);
    const auto file =
        WriteFile("case.csv", std::string(header) + "\n" + ids + ",2024-01-01T00:00:00,1\n" + ids +
                                  ",2024-01-01T00:01:00,2\n");
    EXPECT_EQ(Ok({"write", file.string()}),
              "wrote 2 values to ARCH through WRITE_ARCH: 2 new, 0 replaced\n");
    // The same file again has the same ID and DT pairs, so its rows replace the old ones. The
    // range below then shows two rows, not four.
    EXPECT_EQ(Ok({"write", file.string()}),
              "wrote 2 values to ARCH through WRITE_ARCH: 0 new, 2 replaced\n");
    EXPECT_EQ(Ok({"range", ids, "--from", "2024-01-01", "--to", "2024-01-02", "--format", "csv"}),
              "ID,DT,VAL,STATE\n" + ids + ",2024-01-01T00:00:00+00:00,1,0\n" + ids +
                  ",2024-01-01T00:01:00+00:00,2,0\n");
  }
}

TEST_F(OrvelData, ARowTheEngineRefusesRollsTheWholeFileBack) {
  // The last record repeats the key of the first: the engine refuses it
  // mid-block, and its row is named as the input's line, wherever records
  // take more than a line or blank lines lie between them.
  struct Case {
    const char* name;
    const char* content;
    const char* line;
  };
  const Case cases[] = {
      {"a record a line", "ID,TEXT\n1,a\n2,b\n1,c\n", ":4"},
      {"after a record of two lines and a blank line", "ID,TEXT\n1,\"a\nb\"\n\n2,b\n3,c\n1,d\n",
       ":7"},
      {"after blank lines", "ID,TEXT\n\n1,a\n\n\n1,b\n4,c\n", ":6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = WriteFile("calc.csv", c.content);
    const auto result = Orvel({"write", file.string(), "--rows", "--table", "T_CALC"});
    EXPECT_EQ(result.exitStatus, 1);
    // The space after the number ends it, so ":4" cannot match ":40".
    EXPECT_NE(result.err.find("write failed at " + file.string() + c.line + " "), std::string::npos)
        << result.err;
    // Zero rows also gives the next case a clean start: a leftover ID 1 would make its first
    // record the refused one.
    EXPECT_EQ(CountRows("T_CALC"), 0);
  }
}

TEST_F(OrvelData, RangeGivesEveryValueOnceInTimeOrderUpToItsLimit) {
  // Hourly values over three days, and one in the last second of each day:
  // with --from at midnight, slices of a day end exactly on those.
  std::vector<std::pair<std::int64_t, int>> values;  // (Unix seconds, VAL), in time order
  for (int h = 0; h < 72; ++h) {
    values.push_back({kJan1 + h * 3600, h});
    // Pushed right after the value of 23:00, which keeps the list in time order. With the 72
    // hourly values this makes 75, and the extra ones have VAL 1000, 1001 and 1002.
    if (h % 24 == 23) values.push_back({kJan1 + (h / 24 + 1) * 86400 - 1, 1000 + h / 24});
  }
  std::string csv = "ID,DT,VAL\n";
  for (const auto& [time, val] : values) {
    csv += "5," + std::to_string(time) + "," + std::to_string(val) + "\n";
  }
  Ok({"write", WriteFile("hours.csv", csv).string()});

  struct Case {
    std::int64_t from, to;
    int limit;  // 0: the default
  };
  // Each day holds 25 values, 24 hourly and one in its last second. So limit 25 stops at the end
  // of day one, and 30 goes five values into day two. The range from 86399 to 86400 spans the seam
  // between two days and expects 1000, then 24. The last range lies after all data and expects the
  // header alone.
  const Case cases[] = {
      {kJan1, kJan1 + 3 * 86400, 0},
      {kJan1, kJan1 + 3 * 86400, 30},
      {kJan1, kJan1 + 3 * 86400, 25},  // the limit ends exactly at a slice's end
      {kJan1 + 1800, kJan1 + 3 * 86400, 0},
      {kJan1 + 86399, kJan1 + 86400, 0},
      {kJan1 + 86400, kJan1 + 2 * 86400 - 1, 0},
      {kJan1 + 5 * 3600, kJan1 + 5 * 3600, 0},
      {kJan1 + 40 * 86400, kJan1 + 42 * 86400, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"range",    "5",
                                     "--format", "csv",
                                     "--from",   std::to_string(c.from),
                                     "--to",     std::to_string(c.to)};
    if (c.limit > 0) {
      args.push_back("--limit");
      args.push_back(std::to_string(c.limit));
    }
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    SCOPED_TRACE(shown);
    std::vector<std::string> expected = {"ID,DT,VAL,STATE"};
    for (const auto& [time, val] : values) {
      if (time < c.from || time > c.to) continue;
      // The header is already in the list, so its size is one more than the values taken. With
      // limit 25 the loop stops at size 26.
      if (c.limit > 0 && expected.size() > static_cast<std::size_t>(c.limit)) break;
      const std::time_t t = time;
      std::tm parts{};
      gmtime_r(&t, &parts);
      char when[32];
      std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &parts);
      expected.push_back("5," + std::string(when) + "+00:00," + std::to_string(val) + ",0");
    }
    // Comparing whole lists catches a value that is missing, doubled at a seam or out of order.
    EXPECT_EQ(Lines(Ok(args)), expected);
  }
}

TEST_F(OrvelData, RangePlotDrawsEveryValue) {
  Ok({"write", WriteFile("hours.csv", ArchiveCsv(5, kJan1, 3600, 48)).string()});
  const auto svg = dir_ / "plot.svg";
  EXPECT_EQ(Ok({"range", "5", "--from", "2024-01-01", "--to", "2024-01-03", "--plot", svg.string(),
                "--quiet"}),
            "");
  std::ifstream in(svg);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  ASSERT_NE(text.find("<svg"), std::string::npos);
  const auto path = text.find("<path class=\"series\"");
  ASSERT_NE(path, std::string::npos);
  // The leading space keeps the search from stopping at an id attribute, which also ends in d.
  // Adding 4 skips the space, the letter, the equals sign and the opening quote.
  const auto d = text.find(" d=\"", path) + 4;
  const std::string list = text.substr(d, text.find('"', d) - d);
  // Each point of the path is a move (M) or a line (L), so the two counts together give the points
  // drawn, even if the line is broken into pieces.
  EXPECT_EQ(std::count(list.begin(), list.end(), 'M') + std::count(list.begin(), list.end(), 'L'),
            48);
  EXPECT_NE(text.find("id 5"), std::string::npos);
}

TEST_F(OrvelData, LocalTimesUnixSecondsAndZonedTimesMeanTheSameMoment) {
  // POSIX zone strings count the offset westward, so -3 means three hours ahead of UTC, and <+03>
  // is just the zone's name.
  tz_ = "<+03>-3";
  Ok({"write", WriteFile("v.csv", ArchiveCsv(9, kJan1, 60, 3)).string()});
  const std::string expected =
      "ID,DT,VAL,STATE\n"
      "9,2024-01-01T03:01:00+03:00,1,0\n";
  // All four name kJan1 + 90. The values lie at 0, 60 and 120 seconds, so each must find VAL 1 at
  // 00:01:00 UTC, printed as 03:01:00+03:00.
  for (const char* at :
       {"2024-01-01T03:01:30", "1704067290", "2024-01-01T00:01:30Z", "2024-01-01T01:01:30+01:00"}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(Ok({"read", "9", "--at", at, "--format", "csv"}), expected);
  }
}

TEST_F(OrvelData, CalcPrintsTheTextOfEachRecord) {
  Ok({"write", WriteFile("calc.csv", "ID,TEXT\n1,first\n2,\"second, with comma\"\n").string(),
      "--rows", "--table", "T_CALC"});
  // The argument counts from 0 and is not the ID: 0 gives the record with ID 1. With two records,
  // 2 is the first index past the end.
  EXPECT_EQ(Ok({"calc", "0"}), "first\n");
  EXPECT_EQ(Ok({"calc", "1"}), "second, with comma\n");
  const auto past = Orvel({"calc", "2"});
  EXPECT_EQ(past.exitStatus, 1);
  EXPECT_NE(past.err.find("it holds 2"), std::string::npos) << past.err;
}

}  // namespace
}  // namespace orvel_test
