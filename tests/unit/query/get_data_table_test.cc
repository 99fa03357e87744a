// GetDataTable: columns by native code, rows by record, the native reads in
// their order, and the shapes of result arrays that matter.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "orvelnet/table/data_table.h"
#include "orvelnet/text/ansi.h"
#include "tests/support/scoped_zone.h"
#include "tests/unit/query/query_fixture.h"

namespace ORVELNetLib {
// Readable failure messages for date-time cells.
inline void PrintTo(const DateTime& dt, std::ostream* os) {
  *os << "DateTime(" << dt.Ticks() << ")";
}
}  // namespace ORVELNetLib

namespace query_test {
namespace {

using ORVELNetLib::ByteArray;
using ORVELNetLib::CellValue;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;

std::u16string Widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

std::vector<std::string> FunctionNames(const std::vector<zelmde_fake::Call>& calls) {
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.function);
  return names;
}

// ---- One field of each native code ------------------------------------------

struct RecordCase {
  Cell cell;
  CellValue expected;
  std::vector<std::string> reads;  // the native reads of this cell, in order
};

struct CodeCase {
  std::string label;
  std::int32_t code;
  std::u16string typeName;
  std::vector<RecordCase> records;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.label; }

const std::vector<std::string> kText = {"MDRGetTextLen", "MDRGetTextPtr"};
const std::vector<std::string> kEmptyText = {"MDRGetTextLen"};

std::vector<RecordCase> TextRecords() {
  return {
      {AnsiText("abc"), std::u16string(u"abc"), kText},
      {AnsiText(""), std::monostate{}, kEmptyText},
      // The length reported covers the inner zero byte; the text ends there.
      {AnsiText(std::string("ab\0cd", 5), 5), std::u16string(u"ab"), kText},
      // Decoded in the system code page (UTF-8 in the C locale: U+0416).
      {AnsiText("\xD0\x96"), ORVELNetLib::FromAnsi("\xD0\x96"), kText},
  };
}

const DateTime kEpoch{DateTime::kUnixEpochTicks};

std::vector<CodeCase> CodeCases() {
  const std::vector<std::string> none;
  return {
      {"bool",
       1,
       u"System.Boolean",
       {{true, true, {"MDRGetAsBool"}},
        {false, false, {"MDRGetAsBool"}},
        // ZelMDE's one-byte boolean may hold any byte: nonzero is true.
        {zelmde_fake::BoolByte{2}, true, {"MDRGetAsBool"}},
        {zelmde_fake::BoolByte{0xff}, true, {"MDRGetAsBool"}},
        {zelmde_fake::BoolByte{0}, false, {"MDRGetAsBool"}}}},
      {"byte",
       2,
       u"System.Byte",
       {{std::uint8_t{255}, std::uint8_t{255}, {"MDRGetAsByte"}},
        {std::uint8_t{0}, std::uint8_t{0}, {"MDRGetAsByte"}}}},
      {"small",
       3,
       u"System.Int16",
       {{std::int16_t{-32768}, std::int16_t{-32768}, {"MDRGetAsSmall"}},
        {std::int16_t{7}, std::int16_t{7}, {"MDRGetAsSmall"}}}},
      {"int",
       4,
       u"System.Int32",
       {{std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<std::int32_t>::min(),
         {"MDRGetAsInt"}},
        {std::int32_t{42}, std::int32_t{42}, {"MDRGetAsInt"}},
        // A getter that reports an error (here: a value of another type)
        // leaves the cell null.
        {2.5, std::monostate{}, {"MDRGetAsInt"}}}},
      {"float",
       5,
       u"System.Single",
       {{1.5f, 1.5f, {"MDRGetAsFloat"}}, {-0.25f, -0.25f, {"MDRGetAsFloat"}}}},
      {"double",
       6,
       u"System.Double",
       {{1e300, 1e300, {"MDRGetAsDouble"}}, {-2.5, -2.5, {"MDRGetAsDouble"}}}},
      {"text7", 7, u"System.String", TextRecords()},
      {"text8", 8, u"System.String", TextRecords()},
      {"bytes",
       9,
       u"System.Byte[]",
       {{AnsiText(std::string("a\0b\0\xff", 5)), ByteArray{'a', 0, 'b', 0, 0xff}, kText},
        {AnsiText(""), std::monostate{}, kEmptyText},
        // Exactly the reported number of bytes, not up to a zero byte.
        {AnsiText("abcdef", 3), ByteArray{'a', 'b', 'c'}, kText}}},
      {"unixdt",
       10,
       u"System.DateTime",
       {{std::int32_t{0}, kEpoch, {"MDRGetAsUnixDT"}},
        {std::int32_t{1276605045},
         DateTime::FromParts(2010, 6, 15, 12, 30, 45),
         {"MDRGetAsUnixDT"}},
        {std::numeric_limits<std::int32_t>::min(),
         DateTime::FromParts(1901, 12, 13, 20, 45, 52),
         {"MDRGetAsUnixDT"}},
        // Signed seconds, widened with their sign: -1 is not 2^32 - 1.
        {std::int32_t{-1}, DateTime::FromParts(1969, 12, 31, 23, 59, 59), {"MDRGetAsUnixDT"}},
        {std::numeric_limits<std::int32_t>::max(),
         DateTime::FromParts(2038, 1, 19, 3, 14, 7),
         {"MDRGetAsUnixDT"}}}},
      // Codes 11 and 12 keep the double as read: no date or currency rule.
      {"unixmdt",
       11,
       u"System.Double",
       {{1276605045.5, 1276605045.5, {"MDRGetAsUnixMDT"}}, {-1.0, -1.0, {"MDRGetAsUnixMDT"}}}},
      {"currency",
       12,
       u"System.Double",
       {{12.34, 12.34, {"MDRGetAsCurrency"}}, {0.0, 0.0, {"MDRGetAsCurrency"}}}},
      // Any other code: a column of the default type whose cells stay null,
      // and nothing is read.
      {"code0",
       0,
       u"System.String",
       {{std::int32_t{5}, std::monostate{}, none}, {AnsiText("x"), std::monostate{}, none}}},
      {"code13", 13, u"System.String", {{std::int32_t{5}, std::monostate{}, none}}},
      {"codeMinus1", -1, u"System.String", {{6.0, std::monostate{}, none}}},
  };
}

class CodeTest : public QueryTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CodeTest, FieldBecomesTypedColumnReadWithItsGetter) {
  const CodeCase& c = GetParam();
  ArrayContents contents;
  contents.fields = {{"F", c.code}};
  for (const auto& record : c.records) contents.records.push_back({record.cell});
  MDArray* array = fake().MakeArray(contents);
  fake().ClearCalls();

  const DataTable table = client().GetDataTable(array, u"T");

  EXPECT_EQ(table.TableName(), u"T");
  ASSERT_EQ(table.Columns().Count(), 1);
  EXPECT_EQ(table.Columns()[0].ColumnName(), u"F");
  EXPECT_EQ(table.Columns()[0].DataType(), c.typeName);
  ASSERT_EQ(table.Rows().Count(), c.records.size());
  std::vector<std::string> expectedCalls = {"MDRTypFldN", "MDARecCount"};
  for (std::size_t r = 0; r < c.records.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    EXPECT_EQ(table.Rows()[r].Value(0), c.records[r].expected);
    expectedCalls.push_back("MDARec");
    for (const auto& read : c.records[r].reads) expectedCalls.push_back(read);
  }
  EXPECT_EQ(FunctionNames(fake().Calls()), expectedCalls);
  // The array is only read; its owner destroys it.
  EXPECT_EQ(fake().LiveArrays(), 1);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, CodeTest, ::testing::ValuesIn(CodeCases()),
                         [](const auto& info) { return info.param.label; });

// ---- Several fields: order, names, and which descriptor reads which cell ----

TEST_F(QueryTest, ColumnsInFieldOrderRowsInRecordOrderEachCellFromItsOwnDescriptor) {
  ArrayContents contents;
  contents.fields = {{"Id", 4}, {"\xD0\x96", 7}, {"When", 10}, {"Unix", 11}, {"Cost", 12}};
  contents.records = {
      {std::int32_t{1}, AnsiText("one"), std::int32_t{0}, 10.5, 1.25},
      {std::int32_t{2}, AnsiText(""), std::int32_t{60}, 20.5, 2.25},
      {std::int32_t{3}, AnsiText("three"), std::int32_t{3600}, 30.5, 3.25},
  };
  MDArray* array = fake().MakeArray(contents);
  // The descriptors and records as the fake hands them out, to check that
  // every read names the cell's own field and record.
  std::vector<MDRField*> descriptors(contents.fields.size());
  for (std::uint32_t i = 0; i < descriptors.size(); ++i)
    MDRTypFldN(&array->Type, i, &descriptors[i]);
  std::vector<MDRData*> records;
  for (std::int32_t r = 0; r < 3; ++r) records.push_back(MDARec(array, 0, r));
  fake().ClearCalls();

  const DataTable table = client().GetDataTable(array, u"ARCH");

  const std::vector<std::u16string> names = {u"Id", ORVELNetLib::FromAnsi("\xD0\x96"), u"When",
                                             u"Unix", u"Cost"};
  const std::vector<std::u16string> types = {u"System.Int32", u"System.String", u"System.DateTime",
                                             u"System.Double", u"System.Double"};
  ASSERT_EQ(table.Columns().Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(table.Columns()[i].ColumnName(), names[i]);
    EXPECT_EQ(table.Columns()[i].DataType(), types[i]);
  }
  const std::vector<std::vector<CellValue>> expected = {
      {std::int32_t{1}, std::u16string(u"one"), kEpoch, 10.5, 1.25},
      {std::int32_t{2}, std::monostate{}, DateTime(kEpoch.Ticks() + 60 * DateTime::kTicksPerSecond),
       20.5, 2.25},
      {std::int32_t{3}, std::u16string(u"three"),
       DateTime(kEpoch.Ticks() + 3600 * DateTime::kTicksPerSecond), 30.5, 3.25},
  };
  ASSERT_EQ(table.Rows().Count(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("record " + std::to_string(r) + " field " + std::to_string(i));
      EXPECT_EQ(table.Rows()[r].Value(i), expected[r][static_cast<std::size_t>(i)]);
    }
  }

  // The column pass fetches each descriptor once, in order, into its own
  // slot; the row pass asks for the count once, then walks the records.
  const auto calls = fake().Calls();
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < 5; ++i, ++at) {
    ASSERT_LT(at, calls.size());
    EXPECT_EQ(calls[at].ToString(), "MDRTypFldN(ptr, u32 " + std::to_string(i) + ", ptr)");
    EXPECT_EQ(calls[at].args[0].pointer, static_cast<const void*>(&array->Type));
  }
  ASSERT_LT(at, calls.size());
  EXPECT_EQ(calls[at++].function, "MDARecCount");
  for (std::int32_t r = 0; r < 3; ++r) {
    ASSERT_LT(at, calls.size());
    EXPECT_EQ(calls[at].ToString(), "MDARec(ptr, i32 0, i32 " + std::to_string(r) + ")");
    ++at;
    for (std::size_t i = 0; i < 5; ++i) {
      const bool emptyText = (i == 1 && r == 1);
      const int reads = (i == 1 && !emptyText) ? 2 : 1;
      for (int k = 0; k < reads; ++k, ++at) {
        SCOPED_TRACE("record " + std::to_string(r) + " field " + std::to_string(i));
        ASSERT_LT(at, calls.size());
        ASSERT_GE(calls[at].args.size(), 2u);
        EXPECT_EQ(calls[at].args[0].pointer, descriptors[i]) << calls[at].ToString();
        EXPECT_EQ(calls[at].args[1].pointer, records[static_cast<std::size_t>(r)])
            << calls[at].ToString();
      }
    }
  }
  EXPECT_EQ(at, calls.size());
}

// ---- Shapes: empty arrays, records without fields, many fields -------------

struct ShapeCase {
  int fields;
  int records;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.fields << " fields, " << c.records << " records";
}

class ShapeTest : public QueryTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, EveryFieldAndRecordConvertedWithOneDescriptorFetchEach) {
  const auto [fieldCount, recordCount] = GetParam();
  ArrayContents contents;
  for (int i = 0; i < fieldCount; ++i) contents.fields.push_back({"F" + std::to_string(i), 4});
  for (int r = 0; r < recordCount; ++r) {
    std::vector<Cell> cells;
    for (int i = 0; i < fieldCount; ++i) cells.push_back(std::int32_t{i * 1000 + r});
    contents.records.push_back(cells);
  }
  MDArray* array = fake().MakeArray(contents);
  fake().ClearCalls();

  const DataTable table = client().GetDataTable(array, u"Shape");

  EXPECT_EQ(table.TableName(), u"Shape");
  ASSERT_EQ(table.Columns().Count(), fieldCount);
  ASSERT_EQ(table.Rows().Count(), static_cast<std::size_t>(recordCount));
  for (int i = 0; i < fieldCount; ++i) {
    EXPECT_EQ(table.Columns()[i].ColumnName(), u"F" + Widen(std::to_string(i)));
    for (int r = 0; r < recordCount; ++r) {
      EXPECT_EQ(table.Rows()[static_cast<std::size_t>(r)].Get<std::int32_t>(i), i * 1000 + r)
          << "field " << i << " record " << r;
    }
  }
  EXPECT_EQ(fake().CallsTo("MDRTypFldN").size(), static_cast<std::size_t>(fieldCount));
  EXPECT_EQ(fake().CallsTo("MDARecCount").size(), 1u);
  EXPECT_EQ(fake().CallsTo("MDARec").size(), static_cast<std::size_t>(recordCount));
  EXPECT_EQ(fake().CallsTo("MDRGetAsInt").size(),
            static_cast<std::size_t>(fieldCount * recordCount));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest,
                         ::testing::Values(ShapeCase{0, 0}, ShapeCase{3, 0}, ShapeCase{0, 4},
                                           ShapeCase{255, 2}, ShapeCase{256, 2}, ShapeCase{300, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.fields) + "fields" +
                                  std::to_string(info.param.records) + "records";
                         });

// ---- Failures ---------------------------------------------------------------

// ASCII texts are widened sixteen (or eight) bytes at a time, the last
// ones overlapping; a byte outside ASCII anywhere sends the text through the
// code page. Every length around those steps, every position of that byte,
// and texts after a null cell, which take the slower path.
// Date-time cells carry local wall-clock time: Unix seconds plus the zone's
// offset, east positive, the same for every cell of a conversion and the
// same as UnixTimeToDateTime gives.
TEST_F(QueryTest, DateTimeCellsAreUnixSecondsShiftedByTheLocalOffset) {
  if (!test_support::ScopedZone::kCanSwitchZones) {
    GTEST_SKIP() << "the zone is fixed for the process here";
  }
  struct ZoneCase {
    const char* zone;
    std::int64_t offsetSeconds;  // local minus UTC
  };
  const ZoneCase zones[] = {
      {"UTC", 0}, {"<+03>-3", 3 * 3600}, {"<-0930>+9:30", -(9 * 3600 + 1800)}};
  const std::int32_t seconds[] = {0, 1276605045, -1, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()};
  for (const ZoneCase& z : zones) {
    SCOPED_TRACE(z.zone);
    const test_support::ScopedZone zone(z.zone);
    ArrayContents contents;
    contents.fields = {{"DT", 10}};
    for (const std::int32_t s : seconds) contents.records.push_back({s});
    MDArray* array = fake().MakeArray(contents);

    const DataTable table = client().GetDataTable(array, u"ARCH");

    ASSERT_EQ(table.Rows().Count(), std::size(seconds));
    for (std::size_t r = 0; r < std::size(seconds); ++r) {
      SCOPED_TRACE("seconds " + std::to_string(seconds[r]));
      const DateTime expected(DateTime::kUnixEpochTicks +
                              (seconds[r] + z.offsetSeconds) * DateTime::kTicksPerSecond);
      EXPECT_EQ(table.Rows()[r].Get<DateTime>(0), expected);
      EXPECT_EQ(table.Rows()[r].Get<DateTime>(0), client().UnixTimeToDateTime(seconds[r]));
    }
    MDADestroy(array);
  }
}

TEST_F(QueryTest, TextsOfEveryShortLengthConvertExactly) {
  std::vector<std::string> texts;
  for (std::size_t length = 1; length <= 40; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    texts.push_back(text);
    for (std::size_t at = 0; at < length; at += 3) {
      std::string other = text;
      other[at] = '\xE9';
      texts.push_back(other);
    }
    if (length == 20) texts.push_back("");  // a null cell: the column gets a null mask
  }
  ArrayContents contents;
  contents.fields = {{"T", 7}};
  for (const std::string& text : texts) contents.records.push_back({AnsiText(text)});
  MDArray* array = fake().MakeArray(contents);

  const DataTable table = client().GetDataTable(array, u"T");

  ASSERT_EQ(table.Rows().Count(), texts.size());
  for (std::size_t r = 0; r < texts.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r) + ": " + texts[r]);
    const CellValue expected =
        texts[r].empty() ? CellValue{} : CellValue{ORVELNetLib::FromAnsi(texts[r].c_str())};
    EXPECT_EQ(table.Rows()[r].Value(0), expected);
  }
}

TEST_F(QueryTest, DuplicateFieldNameStopsTheConversionAndLeavesTheArray) {
  MDArray* array = fake().MakeArray({{{"A", 4}, {"A", 6}}, {{std::int32_t{1}, 2.0}}});
  fake().ClearCalls();

  EXPECT_THROW(client().GetDataTable(array, u"T"), ORVELNetLib::DuplicateNameException);

  EXPECT_EQ(FunctionNames(fake().Calls()), (std::vector<std::string>{"MDRTypFldN", "MDRTypFldN"}));
  EXPECT_EQ(fake().LiveArrays(), 1);
}

// A reader that fails, or a record or descriptor that does not arrive, leaves
// cells null instead of storing what was never delivered.
TEST_F(QueryTest, NativeReadFailuresLeaveCellsNull) {
  struct Case {
    std::string function;
    zelmde_fake::Fault fault;
    std::int32_t code;
    Cell cell;
  };
  zelmde_fake::Fault failed;
  failed.status = REC_FAILED;
  zelmde_fake::Fault missing;
  missing.nullRecord = true;
  const std::vector<Case> cases = {
      {"MDRGetAsDouble", failed, 6, 1.5},
      {"MDRGetAsUnixDT", failed, 10, std::int32_t{5}},
      {"MDRGetTextLen", failed, 7, AnsiText("abc")},
      {"MDRGetTextPtr", failed, 7, AnsiText("abc")},
      {"MDRGetTextPtr", failed, 9, AnsiText("abc")},
      {"MDARec", missing, 4, std::int32_t{5}},
      {"MDRTypFldN", missing, 4, std::int32_t{5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function + " code " + std::to_string(c.code));
    fake().Reset();
    MDArray* array = fake().MakeArray({{{"F", c.code}}, {{c.cell}, {c.cell}}});
    fake().InjectFault(c.function, c.fault);

    const DataTable table = client().GetDataTable(array, u"T");

    ASSERT_EQ(table.Columns().Count(), 1);
    ASSERT_EQ(table.Rows().Count(), 2u);
    EXPECT_TRUE(table.Rows()[0].IsNull(0));
    EXPECT_TRUE(table.Rows()[1].IsNull(0));
  }
}

// A failure in one record of a longer answer leaves only that record's cells
// null: a failing reader its own cell, a record that does not arrive its
// whole row; the cells beside and after them keep their values.
TEST_F(QueryTest, AFailureInOneRecordLeavesOnlyItsCellsNull) {
  zelmde_fake::Fault failed;
  failed.status = REC_FAILED;
  zelmde_fake::Fault missing;
  missing.nullRecord = true;
  ArrayContents contents;
  contents.fields = {{"Id", 4}, {"On", 1}, {"V", 6}, {"Tag", 7}, {"When", 10}};
  for (std::int32_t r = 0; r < 4; ++r) {
    contents.records.push_back(
        {r + 1, r % 2 == 0, r + 0.5, AnsiText("t" + std::to_string(r)), std::int32_t{60 * r}});
  }
  MDArray* array = fake().MakeArray(contents);
  // An action runs as its call returns: record 1's reads of Id and When
  // fail, record 2 does not arrive, record 3 reads as usual.
  std::int32_t returned = 0;
  fake().OnCall("MDARec", [&] {
    if (returned == 1) {
      fake().InjectFault("MDRGetAsInt", failed);
      fake().InjectFault("MDRGetAsUnixDT", failed);
      fake().InjectFault("MDARec", missing);
    } else if (returned == 2) {
      fake().InjectFault("MDRGetAsInt", {});
      fake().InjectFault("MDRGetAsUnixDT", {});
      fake().InjectFault("MDARec", {});
    }
    ++returned;
  });

  const DataTable table = client().GetDataTable(array, u"T");

  const auto when = [](std::int64_t seconds) {
    return DateTime(kEpoch.Ticks() + seconds * DateTime::kTicksPerSecond);
  };
  const std::monostate null;
  const std::vector<std::vector<CellValue>> expected = {
      {std::int32_t{1}, true, 0.5, std::u16string(u"t0"), when(0)},
      {null, false, 1.5, std::u16string(u"t1"), null},
      {null, null, null, null, null},
      {std::int32_t{4}, false, 3.5, std::u16string(u"t3"), when(180)},
  };
  ASSERT_EQ(table.Rows().Count(), expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("record " + std::to_string(r) + " field " + std::to_string(i));
      EXPECT_EQ(table.Rows()[r].Value(i), expected[r][static_cast<std::size_t>(i)]);
      EXPECT_EQ(table.Rows()[r].IsNull(i),
                std::holds_alternative<std::monostate>(expected[r][static_cast<std::size_t>(i)]));
    }
  }
  // A copy holds the same cells.
  const DataTable copy = table;
  for (std::size_t r = 0; r < expected.size(); ++r) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(copy.Rows()[r].Value(i), table.Rows()[r].Value(i));
  }
}

// A reader that reports success without writing its out value leaves the
// value the library started with: always zero, never what the stack held.
TEST_F(QueryTest, AReaderThatWritesNothingGivesZeroNeverGarbage) {
  struct Case {
    std::string function;
    std::int32_t code;
    Cell cell;
    CellValue expected;
  };
  const std::vector<Case> cases = {
      {"MDRGetAsBool", 1, true, false},
      {"MDRGetAsByte", 2, std::uint8_t{9}, std::uint8_t{0}},
      {"MDRGetAsSmall", 3, std::int16_t{9}, std::int16_t{0}},
      {"MDRGetAsInt", 4, std::int32_t{9}, std::int32_t{0}},
      {"MDRGetAsFloat", 5, 9.5f, 0.0f},
      {"MDRGetAsDouble", 6, 9.5, 0.0},
      {"MDRGetAsUnixDT", 10, std::int32_t{9}, kEpoch},
      {"MDRGetAsUnixMDT", 11, 9.5, 0.0},
      {"MDRGetAsCurrency", 12, 9.5, 0.0},
      // No length written: the text counts as empty and stays null.
      {"MDRGetTextLen", 7, AnsiText("abc"), std::monostate{}},
      {"MDRGetTextPtr", 9, AnsiText("abc"), std::monostate{}},
  };
  zelmde_fake::Fault unwritten;
  unwritten.skipOutValue = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    fake().Reset();
    MDArray* array = fake().MakeArray({{{"F", c.code}}, {{c.cell}}});
    fake().InjectFault(c.function, unwritten);

    const DataTable table = client().GetDataTable(array, u"T");

    ASSERT_EQ(table.Rows().Count(), 1u);
    EXPECT_EQ(table.Rows()[0].Value(0), c.expected);
  }
}

// The row pass reads each descriptor's code afresh. A code that changed
// since the column pass is read with the getter it now names while that gives
// the column's own type, and otherwise leaves the cell null unread.
TEST_F(QueryTest, ACodeThatChangesBetweenThePassesIsReadOnlyWhileItKeepsTheColumnType) {
  struct Case {
    std::int32_t before, after;
    Cell cell;
    std::u16string typeName;
    CellValue expected;
    std::vector<std::string> reads;
  };
  const std::vector<Case> cases = {
      {7, 8, AnsiText("abc"), u"System.String", std::u16string(u"abc"), kText},
      {6, 12, 2.5, u"System.Double", 2.5, {"MDRGetAsCurrency"}},
      {12, 11, 2.5, u"System.Double", 2.5, {"MDRGetAsUnixMDT"}},
      {11, 6, 2.5, u"System.Double", 2.5, {"MDRGetAsDouble"}},
      {4, 6, 2.5, u"System.Int32", std::monostate{}, {}},
      {6, 5, 2.5f, u"System.Double", std::monostate{}, {}},
      {10, 4, std::int32_t{5}, u"System.DateTime", std::monostate{}, {}},
      {1, 2, std::uint8_t{1}, u"System.Boolean", std::monostate{}, {}},
      {4, 0, std::int32_t{5}, u"System.Int32", std::monostate{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
    fake().Reset();
    MDArray* array = fake().MakeArray({{{"F", c.before}}, {{c.cell}}});
    MDRField* descriptor = nullptr;
    MDRTypFldN(&array->Type, 0, &descriptor);
    ASSERT_NE(descriptor, nullptr);
    // The column pass is over once the records are counted.
    fake().OnCall("MDARecCount", [&] { descriptor->TypeId = c.after; });
    fake().ClearCalls();

    const DataTable table = client().GetDataTable(array, u"T");

    EXPECT_EQ(table.Columns()[0].DataType(), c.typeName);
    ASSERT_EQ(table.Rows().Count(), 1u);
    EXPECT_EQ(table.Rows()[0].Value(0), c.expected);
    std::vector<std::string> expectedCalls = {"MDRTypFldN", "MDARecCount", "MDARec"};
    expectedCalls.insert(expectedCalls.end(), c.reads.begin(), c.reads.end());
    EXPECT_EQ(FunctionNames(fake().Calls()), expectedCalls);
  }
}

}  // namespace
}  // namespace query_test
