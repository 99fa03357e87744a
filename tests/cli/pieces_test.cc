// The pieces of orvel that read outside text: times, CSV records, event
// fields, and the CSV quoting of its output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "tests/support/libcsv_reference.h"
#include "tests/support/temp_folder.h"
#include "tools/orvel/archive_range.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/csv_reader.h"
#include "tools/orvel/event_fields.h"
#include "tools/orvel/input_file.h"
#include "tools/orvel/output.h"
#include "tools/orvel/time_text.h"

namespace orvel {
namespace {

using orvelnet_test::LibcsvRecords;
using ORVELNetLib::DateTime;

// Each row names the kind it expects, and only the member that belongs to that kind is compared;
// the other stays at its zero value. A text with a zone becomes seconds of UTC, while one without
// a zone keeps its wall-clock parts and is tied to no zone.
TEST(TimeText, ReadsIsoLocalTimesZonedTimesAndUnixSeconds) {
  struct Case {
    const char* text;
    TimePoint::Kind kind;
    // The last part counts ticks of 100 ns, ten million to a second, so ".25" is 2500000.
    DateTime::Parts local;  // for LocalTime
    std::int64_t unix;      // for UnixSeconds
  };
  using K = TimePoint::Kind;
  // The text with ten fraction digits shows that digits past the seventh are cut off, not rounded:
  // 1234567891 gives 1234567, not 1234568. The three zoned texts are one moment, as 15:30 less 3
  // hours and 07:30 plus 5 hours are both 12:30 UTC. Half a second before 1970 gives -1, since
  // seconds round down and not towards zero.
  const Case cases[] = {
      {"2024-03-01T12:30:05", K::LocalTime, {2024, 3, 1, 12, 30, 5, 0}, 0},
      {"2024-02-29 23:59:59", K::LocalTime, {2024, 2, 29, 23, 59, 59, 0}, 0},
      {"9999-12-31T23:59:59", K::LocalTime, {9999, 12, 31, 23, 59, 59, 0}, 0},
      {"0001-01-01T00:00:00", K::LocalTime, {1, 1, 1, 0, 0, 0, 0}, 0},
      {"2024-03-01 12:30", K::LocalTime, {2024, 3, 1, 12, 30, 0, 0}, 0},
      {"2024-03-01", K::LocalTime, {2024, 3, 1, 0, 0, 0, 0}, 0},
      {"2024-03-01T12:30:05.25", K::LocalTime, {2024, 3, 1, 12, 30, 5, 2500000}, 0},
      {"2024-03-01T12:30:05,1234567891", K::LocalTime, {2024, 3, 1, 12, 30, 5, 1234567}, 0},
      {"0001-01-01", K::LocalTime, {1, 1, 1, 0, 0, 0, 0}, 0},
      {"1709296200", K::UnixSeconds, {}, 1709296200},
      {"-60", K::UnixSeconds, {}, -60},
      {"0", K::UnixSeconds, {}, 0},
      {"2024-03-01T12:30:00Z", K::UnixSeconds, {}, 1709296200},
      {"2024-03-01T15:30:00+03:00", K::UnixSeconds, {}, 1709296200},
      {"2024-03-01T07:30:00-0500", K::UnixSeconds, {}, 1709296200},
      {"1969-12-31T23:59:59.5Z", K::UnixSeconds, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TimePoint point = ParseTimePoint(c.text);
    // A wrong kind ends the test here, as the member compared below would then mean nothing.
    ASSERT_EQ(point.kind, c.kind);
    if (c.kind == K::LocalTime) {
      EXPECT_EQ(point.local.ToParts(), c.local);
    } else {
      EXPECT_EQ(point.unixSeconds, c.unix);
    }
  }
}

TEST(TimeText, RefusesWhatIsNoMoment) {
  // The last group has the right length, so only a check of each digit, separator and range can
  // refuse it: 2023 has no 29 February, "+024" has a sign for a digit, and "12:00: 0" a space for
  // one. The twenty nines do not fit 64 bits, so the number must be refused and not wrap round.
  for (const char* text :
       {"", "-", "yesterday", "2024-3-1", "2024-02-30", "2024-13-01", "2024-01-01T24:00",
        "2024-01-01T12", "2024-01-01T12:00:00.", "2024-01-01T12:00+25:00", "2024-01-01 12:00 extra",
        "12:00", "99999999999999999999", "10000-01-01", "1e9",
        // Of the common length and shape, yet no moment.
        "2023-02-29T00:00:00", "2024-04-31 00:00:00", "2024-01-01T24:00:00", "2024-01-01T12:60:00",
        "2024-01-01T12:00:60", "2024-00-01T12:00:00", "2024-01-00T12:00:00", "2024-01-01X12:00:00",
        "2024-0a-01T12:00:00", "+024-01-01T12:00:00", "2024-01-01T12:00: 0",
        "0000-01-01T00:00:00"}) {
    SCOPED_TRACE(text);
    // Only a UsageError counts as a refusal. An exception of another type passes this catch and
    // fails the test.
    try {
      ParseTimePoint(text);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find("invalid time"), std::string::npos);
    }
  }
}

// The second argument turns a text without a zone from LocalTime into UnixSeconds. The expected
// 1709296200 is the same number that "2024-03-01T12:30:00Z" gives in the first test.
TEST(TimeText, WithUtcATimeWithoutAZoneIsThatMomentOfUtc) {
  for (const char* text : {"2024-03-01T12:30:00", "2024-03-01 12:30:00", "2024-03-01T12:30"}) {
    SCOPED_TRACE(text);
    const TimePoint point = ParseTimePoint(text, true);
    ASSERT_EQ(point.kind, TimePoint::Kind::UnixSeconds);
    EXPECT_EQ(point.unixSeconds, 1709296200);
    EXPECT_EQ(point.fractionTicks, 0);
  }
  // Moments before 1970 count downwards, so the last second of 1969 is -1.
  const TimePoint before = ParseTimePoint("1969-12-31T23:59:59", true);
  EXPECT_EQ(before.unixSeconds, -1);
}

// Trailing zeros of the fraction are dropped and leading ones kept: 2500000 ticks print as .25, a
// single tick as .0000001.
TEST(TimeText, FormatsIsoWithTheFractionOnlyWhenThereIsOne) {
  EXPECT_EQ(FormatDateTime(DateTime::FromParts(2024, 3, 1, 9, 5, 7)), "2024-03-01T09:05:07");
  EXPECT_EQ(FormatDateTime(DateTime::FromParts(2024, 3, 1, 9, 5, 7, 2500000)),
            "2024-03-01T09:05:07.25");
  EXPECT_EQ(FormatDateTime(DateTime::FromParts(1, 1, 1, 0, 0, 0, 1)),
            "0001-01-01T00:00:00.0000001");
}

// A record's fields as texts of their own, to compare.
std::vector<std::optional<std::string>> Texts(const CsvRecord& record) {
  std::vector<std::optional<std::string>> texts;
  // A null field stays nullopt and does not become an empty text, so the tests can tell a bare
  // empty field from a quoted one.
  for (const auto& field : record.fields) {
    texts.push_back(field ? std::optional<std::string>(std::string(*field)) : std::nullopt);
  }
  return texts;
}

// Each test writes in a folder of its own: ctest runs them at once.
class CsvReaderTest : public ::testing::Test {
 protected:
  CsvReader Open(const std::string& content) {
    const std::string path = (folder_ / "input.csv").string();
    // The unnamed stream is closed at the end of this statement, so the whole content is on disk
    // before the reader opens the file. Binary mode keeps every CR and LF as given.
    std::ofstream(path, std::ios::binary) << content;
    return CsvReader(path);
  }
  test_support::TempFolder folder_{"orvel-csv"};
};

// A file in one read of its size, a pipe by pieces: every byte either way,
// around the sizes where the reading changes its step.
TEST_F(CsvReaderTest, AFileOrAPipeIsReadWholeWhateverItsSize) {
  // 200001 is three times 65536 plus 3393, so reading it in pieces of 65536 would end in a short
  // piece.
  for (const std::size_t size : {0, 1, 65535, 65536, 65537, 200001}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // Steps of 7 through 26 letters give a, h, o, v, c and so on, repeating after 26 bytes. 65536
    // leaves 16 when divided by 26, so a piece of that size that is lost, doubled or misplaced
    // shifts the pattern and shows in the comparison.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
    const auto file = folder_ / "whole.bin";
    std::ofstream(file, std::ios::binary) << content;
    EXPECT_EQ(ReadWholeInput(file), content);

    const auto fifo = folder_ / "pipe";
    // The pipe of the previous size is still there, and mkfifo fails on a name that exists.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe to write blocks until someone opens it to read, so the writer needs a thread
    // of its own. Its stream closes when the statement ends, and that gives the reader its end of
    // input, also for size 0.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
    const std::string read = ReadWholeInput(fifo);
    // The join has to follow the read: before it, the writer would still wait for a reader and the
    // test would hang.
    writer.join();
    EXPECT_EQ(read, content);
  }
}

TEST_F(CsvReaderTest, RecordsKnowTheLineTheyStartOn) {
  auto reader = Open("a,b\r\n\n\"x\ny\",\"\"\n3,\n\"q\"\"\"\n");
  CsvRecord record;
  struct Expected {
    std::size_t line;
    std::vector<std::optional<std::string>> fields;
  };
  const Expected expected[] = {
      {1, {"a", "b"}},           // then a blank LF line
      {3, {"x\ny", ""}},         // quoted empty is an empty text
      {5, {"3", std::nullopt}},  // unquoted empty is null
      {6, {"q\""}},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(reader.Next(record));
    EXPECT_EQ(record.line, e.line);
    EXPECT_EQ(Texts(record), e.fields);
  }
  // The LF that ends the last record does not start another, empty one.
  EXPECT_FALSE(reader.Next(record));
}

TEST_F(CsvReaderTest, AFileSkipsAByteOrderMarkAsATextDoes) {
  // The mark is a literal of its own because a hex escape takes every hex digit that follows:
  // "\xBFa" would swallow the a.
  auto reader = Open(
      "\xEF\xBB\xBF"
      "a,b\n1,2\n");
  CsvRecord record;
  ASSERT_TRUE(reader.Next(record));
  EXPECT_EQ(record.line, 1u);
  EXPECT_EQ(Texts(record), (std::vector<std::optional<std::string>>{"a", "b"}));
}

TEST_F(CsvReaderTest, BlankCrLfLinesCountAsLinesButAreNoRecords) {
  // By line: a is on 1, blanks on 2 and 3, b on 4, a blank on 5, the quoted field on 6 and 7, and
  // e on 8. A CR LF counts as one line end, inside quotes as well, and the quoted one stays in the
  // field as two characters.
  auto reader = Open("a\r\n\r\n\r\nb\r\n\r\n\"c\r\nd\"\r\ne\r\n");
  CsvRecord record;
  struct Expected {
    std::size_t line;
    std::string field;
  };
  for (const Expected& e :
       {Expected{1, "a"}, Expected{4, "b"}, Expected{6, "c\r\nd"}, Expected{8, "e"}}) {
    SCOPED_TRACE(e.field);
    ASSERT_TRUE(reader.Next(record));
    EXPECT_EQ(record.line, e.line);
    // Checked with ASSERT, since the next line indexes the first field.
    ASSERT_EQ(record.fields.size(), 1u);
    EXPECT_EQ(record.fields[0], e.field);
  }
  EXPECT_FALSE(reader.Next(record));
}

TEST(CsvReaderText, SkipsAByteOrderMarkAndTakesOtherDelimiters) {
  struct Case {
    std::string text;
    char delimiter;
  };
  // These texts are read from memory, with "input" as the name for messages. The last one has no
  // LF, and its record must still be given at the end of the text.
  const Case cases[] = {{"\xEF\xBB\xBF"
                         "a,b\n",
                         ','},
                        {"a;b\n", ';'},
                        {"a\tb\n", '\t'},
                        {"\xEF\xBB\xBF"
                         "a|b",
                         '|'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CsvReader reader(c.text, "input", c.delimiter);
    CsvRecord record;
    ASSERT_TRUE(reader.Next(record));
    EXPECT_EQ(Texts(record), (std::vector<std::optional<std::string>>{"a", "b"}));
  }
}

TEST_F(CsvReaderTest, MalformedRecordsNameTheirLine) {
  struct Case {
    const char* content;
    const char* where;
  };
  const Case cases[] = {
      {"a\n\"open\nstill open\n", ":2: malformed CSV: a quoted field is never closed"},
      {"a\nb\"c\n", ":2: malformed CSV"},
      {"a\n\"x\"y\n", ":2: malformed CSV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto reader = Open(c.content);
    CsvRecord record;
    try {
      // The first record is sound and must be read without an error, so the loop goes on until
      // Next throws. If it ends quietly, the failure below is reported.
      while (reader.Next(record)) {
      }
      ADD_FAILURE() << "no error";
    } catch (const CommandError& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
}

// Records after a line of spaces, and a record that starts after a CR
// inside a line, start where they are, not where the last record did.
TEST_F(CsvReaderTest, RecordsNameTheirOwnLineAfterSpacesAndInsideALine) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::size_t> lines;
  };
  const Case cases[] = {
      {"a line of spaces", "a\n  \nb\n", {1, 3}},
      {"spaces and a tab before CR LF", "a\n \t\r\nb\r\n", {1, 3}},
      {"a quoted record ended by a CR", "\"x\ny\"\r\"z\",w\nq\n", {1, 2, 3}},
      {"a plain record ended by a CR", "a\rb\nc\n", {1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CsvReader reader(c.content, "input");
    CsvRecord record;
    std::vector<std::size_t> lines;
    while (reader.Next(record)) lines.push_back(record.line);
    EXPECT_EQ(lines, c.lines);
  }
}

// The reader splits plain lines itself and hands the rest to libcsv: both
// must read every text as libcsv alone reads it, fields and refusals.
TEST(CsvReaderText, ReadsEveryTextAsLibcsvDoes) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter = ',';
  };
  const std::string longField(200000, 'x');
  std::string manyFields;
  // Every seventh number, from 0 on, is followed by a field of one space. That makes 5000 + 715
  // delimiters and so 5716 fields, the last of them empty.
  for (int i = 0; i < 5000; ++i) manyFields += std::to_string(i) + (i % 7 == 0 ? ", ," : ",");
  // The text with NULs is given its length, 13, because a string built from a bare literal would
  // end at the first NUL.
  const Case cases[] = {
      {"plain", "a,b\n1,2\n"},
      {"spaces around fields", "  a , b  \n\t1\t,\t 2 \t\n"},
      {"empty fields", "a,,b\n,\n , \n"},
      {"no LF at the end", "a,b\n1,2"},
      {"a CR at the end, no LF", "a,b\n1,2\r"},
      {"CR LF", "a,b\r\n1,2\r\n\r\n"},
      {"a CR inside a line", "a\rb,c\n"},
      {"blank and space-only lines", "\n   \n\t\r\n\r\na\n \n"},
      {"a quote inside a field", "a,b\"c\n"},
      {"text after a closing quote", "\"a\"b,c\n"},
      {"spaces after a closing quote", "\"a\"  ,b\n"},
      {"quoted delimiter", "\"a,b\",c\n"},
      {"doubled quotes", "x,\"a\"\"b\"\n\"\"\"\",\"\"\n"},
      {"a quoted field over lines, then plain lines", "\"multi\nline\",z\nplain,line\nx,y\n"},
      {"a quoted field over lines with CR LF", "a\r\n\"c\r\nd\"\r\ne\r\n"},
      {"quoted empty is no null", "a,\"\"\n\"\",b\n"},
      {"a quoted field never closed", "a,b\n\"open\nstill\n"},
      {"a quoted field closed at the very end", "a,\"b\nc\""},
      {"a NUL inside fields", std::string("a\0b,c\n\"d\0\",e\n", 13)},
      {"a long field", "h\n" + longField + "\n" + longField},
      {"many fields", "h\n" + manyFields + "\n"},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "a,b\n1,2\n"},
      {"semicolons", "a;b,c;\"d;e\"\n", ';'},
      {"tabs", "a\t\tb\n\t \tc\t\n", '\t'},
      {"spaces", "a  b\n \"c d\" e\n", ' '},
      {"pipes with spaces", " a | b |\n", '|'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result has no value when libcsv refuses the text, and then only the refusal is compared,
    // not the records read before it.
    const auto expected = LibcsvRecords(c.text, c.delimiter);
    CsvReader reader(c.text, "input", c.delimiter);
    CsvRecord record;
    std::vector<std::vector<std::optional<std::string>>> records;
    bool refused = false;
    try {
      while (reader.Next(record)) records.push_back(Texts(record));
    } catch (const CommandError& e) {
      refused = true;
      EXPECT_NE(std::string(e.what()).find("malformed CSV"), std::string::npos) << e.what();
    }
    // Both directions count: refusing what libcsv takes is as wrong as taking what it refuses.
    ASSERT_EQ(refused, !expected.has_value());
    if (expected) {
      EXPECT_EQ(records, *expected);
    }
  }
}

// Short texts of the characters that matter to the grammar, in every mix a
// fixed seed gives: the two paths meet at quotes, CRs, spaces and blank
// lines, and each text here crosses between them many times.
TEST(CsvReaderText, ReadsMixedTextsAsLibcsvDoes) {
  // Comma, semicolon and tab are all in the alphabet whichever one is the delimiter, so the other
  // two turn up as plain characters or as blanks around a field.
  constexpr char kAlphabet[] = {'a', '1', ',', ';', '"', '\r', '\n', ' ', '\t', '\0'};
  // The seed makes each run repeat the same texts with one standard library. Another library may
  // give others, since the standard fixes the numbers of mt19937 but not how a distribution uses
  // them.
  std::mt19937 random(24);
  // Both bounds of the distribution are included, hence the size less one. By the same rule a
  // length of 0 occurs below, so empty texts are compared too.
  std::uniform_int_distribution<std::size_t> letter(0, std::size(kAlphabet) - 1);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text(length(random), 'a');
    for (char& c : text) c = kAlphabet[letter(random)];
    // The delimiters take turns: i = 0 reads with a semicolon, 1 with a comma, 2 with a tab, 3
    // with a semicolon again.
    const char delimiter = i % 3 == 0 ? ';' : i % 3 == 1 ? ',' : '\t';
    const auto expected = LibcsvRecords(text, delimiter);
    CsvReader reader(text, "input", delimiter);
    CsvRecord record;
    std::vector<std::vector<std::optional<std::string>>> records;
    bool refused = false;
    try {
      while (reader.Next(record)) records.push_back(Texts(record));
    } catch (const CommandError&) {
      refused = true;
    }
    // The first difference ends the test, and the text is printed with its CRs, NULs and quotes
    // escaped, so that it can be copied into the table of the test above.
    ASSERT_EQ(refused, !expected.has_value()) << testing::PrintToString(text);
    if (expected) {
      ASSERT_EQ(records, *expected) << testing::PrintToString(text);
      ++compared;
    }
  }
  EXPECT_GT(compared, 2000);  // enough texts libcsv takes, not only refusals
}

// Everything a reader gives, to compare two readings of one text.
struct Reading {
  // Entry i here is the line on which entry i of records starts.
  std::vector<std::size_t> lines;
  std::vector<std::vector<std::optional<std::string>>> records;
  // Empty when the text was read to its end. After an error, lines and records still hold what
  // came before it, so that part is compared as well.
  std::string error;
  bool operator==(const Reading&) const = default;
};

// The reader is taken by reference and left where it stopped, so that the caller can ask it for
// BytesRead afterwards.
Reading ReadAll(CsvReader& reader) {
  Reading reading;
  CsvRecord record;
  try {
    while (reader.Next(record)) {
      reading.lines.push_back(record.line);
      reading.records.push_back(Texts(record));
    }
  } catch (const CommandError& e) {
    reading.error = e.what();
  }
  return reading;
}

// A file is read by blocks, and a line or a quoted record may cross from
// one block into the next, or be longer than a block: the records, their
// lines and the errors are those of the same text read from memory.
TEST_F(CsvReaderTest, AFileReadByBlocksGivesWhatItsTextGives) {
  // The texts put a block's edge in awkward places: inside a byte-order mark, inside a mark cut
  // short after two bytes, inside fields of 5000 and 3000 characters, between a CR and its LF, and
  // inside a quote that is never closed. The last is an empty file.
  std::vector<std::string> texts = {
      "a,b\n1,2\n",
      "a,b\n1,2",
      "\xEF\xBB\xBF"
      "a,b\r\n1,2\r\n",
      "\xEF\xBB",
      "h\n" + std::string(5000, 'x') + ",\"" + std::string(3000, 'y') + "\ny\"\n  \n\"z\"\r\"w\n",
      "a\n\"open\n" + std::string(100, 'q'),
      "a\nb\"c\nd\n",
      "",
  };
  std::mt19937 random(7);
  constexpr char kAlphabet[] = {'a', ',', '"', '\r', '\n', ' '};
  std::uniform_int_distribution<std::size_t> letter(0, std::size(kAlphabet) - 1);
  std::uniform_int_distribution<std::size_t> length(0, 120);
  for (int i = 0; i < 300; ++i) {
    std::string text(length(random), 'a');
    for (char& c : text) c = kAlphabet[letter(random)];
    texts.push_back(text);
  }
  const auto file = folder_ / "blocks.csv";
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 60)));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    // The reader in memory gets the file's path as its name, because the error messages hold the
    // name and are compared whole.
    CsvReader fromMemory(text, file.string());
    const Reading expected = ReadAll(fromMemory);
    // A reader that met an error need not have reached the end, so the count is held against the
    // text's size only after a full reading. The check below, of file against memory, holds either
    // way.
    if (expected.error.empty()) {
      EXPECT_EQ(fromMemory.BytesRead(), text.size());
    }
    // A block of 1 puts an edge between any two bytes, so each CR LF, doubled quote and byte-order
    // mark is split. A block of 1048576 holds every text here whole, the longest being some 8000
    // bytes.
    for (const std::size_t block : {1, 2, 3, 7, 64, 1 << 20}) {
      SCOPED_TRACE(block);
      CsvReader fromFile(file, ',', block);
      EXPECT_EQ(ReadAll(fromFile), expected);
      EXPECT_EQ(fromFile.BytesRead(), fromMemory.BytesRead());
      EXPECT_EQ(fromFile.FileSize(), text.size());
    }
  }
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField(""), "");
  // A quote inside a field is doubled and the whole is then quoted, so say "hi" comes out with
  // three quotes at its end: two for the inner one and one that closes the field.
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(CsvField(" padded"), "\" padded\"");
  // A reader that trims or splits lines at CR would change these.
  EXPECT_EQ(CsvField("padded "), "\"padded \"");
  EXPECT_EQ(CsvField("lone\rCR"), "\"lone\rCR\"");
  EXPECT_EQ(CsvField("\r"), "\"\r\"");
}

TEST(CellText, ShowsEveryCellTypeAndNull) {
  using ORVELNetLib::ByteArray;
  // The second argument is the text shown for null. The other types do not use it, so those calls
  // pass an empty one.
  EXPECT_EQ(CellText(std::monostate(), "NULL"), "NULL");
  EXPECT_EQ(CellText(true, ""), "true");
  // An 8-bit integer must be shown as a number; streamed as it is, it would come out as a
  // character.
  EXPECT_EQ(CellText(std::uint8_t{200}, ""), "200");
  EXPECT_EQ(CellText(std::int16_t{-7}, ""), "-7");
  // A float is written with the digits a float needs. Widened to double first, 0.1f would show as
  // 0.10000000149011612.
  EXPECT_EQ(CellText(0.1f, ""), "0.1");
  EXPECT_EQ(CellText(0.1, ""), "0.1");
  EXPECT_EQ(CellText(std::u16string(u"\u00e9t\u00e9"), ""), "\xc3\xa9t\xc3\xa9");
  // Each byte takes two digits, so the leading 00 is kept.
  EXPECT_EQ(CellText(ByteArray{0x00, 0xff, 0x10}, ""), "0x00ff10");
  EXPECT_EQ(CellJson(0.1f).dump(), "0.1");
  EXPECT_EQ(CellJson(std::monostate()).dump(), "null");
}

// The record the library hands over for each field of one event.
class FieldDecoderTest : public ::testing::Test {
 protected:
  // Declared before decoder_, which is built from it; members are initialised in the order they
  // are declared.
  ORVELNetLib::ORVELNet client_{1};
  FieldDecoder decoder_{client_};
  ORVELBase::EventCliEvn record_;
  // Sets the field's index, name and type but leaves the values alone. What an earlier field
  // stored stays in the record, and the test below depends on that.
  void Field(int index, const char16_t* name, ORVELBase::EnumTypeField type) {
    record_.FldCurrent = index;
    record_.NameField = name;
    record_.FldValue.typeField = type;
  }
};

// A field of type Double carries either a real number in vDouble or Unix seconds in vLong. The
// type alone does not tell which, so the decoder must remember the values of the field before, and
// the fields have to be decoded in order, each once.
TEST_F(FieldDecoderTest, TellsUnixSecondsFromDoublesByTheMemberThatChanged) {
  using ORVELBase::EnumTypeField;
  record_.Evn = u"ARCH";
  record_.FldCount = 4;
  Field(0, u"ID", EnumTypeField::Int);
  record_.FldValue.vInt = 7;
  EXPECT_EQ(decoder_.Decode(record_).value, ORVELNetLib::CellValue(std::int32_t{7}));

  Field(1, u"DT", EnumTypeField::Double);
  record_.FldValue.vLong = 1704067200;
  const DeliveredField dt = decoder_.Decode(record_);
  EXPECT_EQ(dt.type, "datetime");
  EXPECT_EQ(dt.value, ORVELNetLib::CellValue(client_.UnixTimeToDateTime(1704067200)));

  Field(2, u"VAL", EnumTypeField::Double);  // vLong keeps the DT
  // Only vDouble changes here. The old 1704067200 in vLong must not make this field a time.
  record_.FldValue.vDouble = 2.5;
  const DeliveredField val = decoder_.Decode(record_);
  EXPECT_EQ(val.type, "double");
  EXPECT_EQ(val.value, ORVELNetLib::CellValue(2.5));

  Field(3, u"GONE", EnumTypeField::Int);
  // The null flag outweighs the value: vInt still holds the 7 of the first field.
  record_.IsNull = true;
  EXPECT_EQ(decoder_.Decode(record_).value, ORVELNetLib::CellValue());

  // A new event starts from a fresh record: the same seconds are new again.
  ORVELBase::EventCliEvn next;
  next.FldCount = 1;
  next.FldValue.typeField = EnumTypeField::Double;
  next.FldValue.vLong = 1704067200;
  // The decoder is still the one that has seen 1704067200. Measured against that, vLong would look
  // unchanged and the field would pass for a double.
  EXPECT_EQ(decoder_.Decode(next).type, "datetime");
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

// The range reader over a real database, with slices small enough that
// every way a slice can end shows.
class ArchiveRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZELMDE_LOCAL_PWHASH", "min", 1);
    // The database has to exist, with this user and password, before the connection below logs in
    // to it.
    zelmde_engine::CreateDatabase(folder_ / "r.db", "admin", "range-test");
    connection_ =
        std::make_unique<Connection>(folder_ / "r.db", "admin", Secret(std::string("range-test")));
  }
  void TearDown() override { connection_.reset(); }
  // Stores one value of ID 1 for each second given. VAL repeats the second as a number, so a row
  // read back tells which moment it belongs to without its DT.
  void Write(const std::vector<std::int64_t>& seconds) {
    ORVELNetLib::DataTable table(u"ARCH");
    table.Columns().Add(u"ID", ORVELNetLib::CellType::Int32);
    table.Columns().Add(u"DT", ORVELNetLib::CellType::DateTime);
    table.Columns().Add(u"VAL", ORVELNetLib::CellType::Double);
    auto& client = connection_->Client();
    for (std::int64_t s : seconds) {
      auto row = table.NewRow();
      row.Set(0, std::int32_t{1});
      row.Set(1, client.UnixTimeToDateTime(s));
      row.Set(2, static_cast<double>(s));
    }
    connection_->Run("write", [&](auto& c) { c.WriteArch(table, true, u"WRITE_ARCH"); });
  }
  // Declared before connection_ and so destroyed after it: the folder outlives the connection to
  // the database inside it.
  test_support::TempFolder folder_{"orvel-range"};
  std::unique_ptr<Connection> connection_;
};

TEST_F(ArchiveRangeTest, SlicesOfRowsGiveEveryValueOnceInOrderAndStopAtTheLimit) {
  std::vector<std::int64_t> seconds;
  // Forty values 7 seconds apart, the last of them 273 seconds after the first. With the one that
  // follows there are 41.
  for (std::int64_t s = 0; s < 40; ++s) seconds.push_back(1704067200 + s * 7);
  seconds.push_back(1704067200 + 400 * 86400);  // a year later, after a long empty stretch
  Write(seconds);
  struct Case {
    std::int64_t limit;
    std::int32_t sliceRows;
  };
  // A limit of 0 means no limit. Slices of 3 end in a short one, 13 times 3 and 2 more; slices of
  // 40 fill up just before the long gap, and one of 41 takes everything. A limit of 10 with slices
  // of 3 falls inside the fourth slice. Limits of 40, 41 and 42 lie just below, at and above the
  // number of values.
  for (const Case& c : {Case{0, 1}, Case{0, 3}, Case{0, 40}, Case{0, 41}, Case{0, 50000},
                        Case{10, 3}, Case{40, 7}, Case{41, 5}, Case{42, 2}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", slices of " + std::to_string(c.sliceRows));
    // Both ends of the range belong to it, since the values at the first and the last second are
    // expected back.
    const auto range = ReadArchiveRange(*connection_, 1, seconds.front(), seconds.back(), u"ARCH",
                                        c.limit, c.sliceRows);
    const std::size_t expected =
        c.limit == 0 ? seconds.size() : std::min<std::size_t>(seconds.size(), c.limit);
    ASSERT_EQ(range.table.Rows().Count(), expected);
    for (std::size_t r = 0; r < expected; ++r) {
      EXPECT_EQ(range.table.Rows()[r].Value(2), ORVELNetLib::CellValue(double(seconds[r])));
    }
    // More is set only when the limit left values out: for 10 and 40, but not for 41, which is met
    // exactly with nothing behind it.
    EXPECT_EQ(range.more, c.limit > 0 && static_cast<std::size_t>(c.limit) < seconds.size());
  }
}

TEST_F(ArchiveRangeTest, ALongEmptyPeriodCostsOneQuery) {
  Write({1704067200});
  // The range is six thousand million seconds, about 190 years, with one value in it. Its ends do
  // not fit 32 bits. Stepping through it by a fixed length of time would take many queries, while
  // slices counted in rows take one.
  const auto empty = ReadArchiveRange(*connection_, 1, -2000000000, 4000000000, u"ARCH", 0);
  EXPECT_EQ(empty.table.Rows().Count(), 1u);
  EXPECT_EQ(empty.slices, 1u);
  // Nothing was written for ID 2, and finding that out must cost a single query as well.
  const auto none = ReadArchiveRange(*connection_, 2, 0, 4000000000, u"ARCH", 0);
  EXPECT_EQ(none.table.Rows().Count(), 0u);
  EXPECT_EQ(none.slices, 1u);
}

}  // namespace
}  // namespace orvel
