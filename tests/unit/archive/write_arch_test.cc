// WriteArch against the fake: the exact native sequence of both row forms,
// the type table, nulls, texts and byte arrays, and the lifetime of copies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvelnet/archive/write_arch.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/table/date_time.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/zelmde-fake/zelmde_fake.h"
#include "tests/support/scoped_zone.h"

namespace ORVELNetLib {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using zelmde_fake::Fake;

constexpr std::uint32_t kObj = 7;

// How the fake prints a text argument of these bytes.
std::string Quoted(std::string_view bytes) {
  zelmde_fake::Arg arg;
  arg.kind = zelmde_fake::Arg::Kind::Text;
  arg.bytes = bytes;
  return arg.ToString();
}

// How the fake prints the system code page's copy of `text`. (Under the C
// locale that is UTF-8; on Windows the ANSI code page.)
std::string Ansi(std::u16string_view text) { return Quoted(ToAnsi(text)); }
const std::string kBegin = "mMDBCliBlockBeg(u32 7, i32 1)";
const std::string kEnd = "mMDBCliBlockEnd(u32 7, true, false)";
const std::string kPost = "mMDBCliPost(u32 7)";
const std::string kNewArchRow = "mMDBCliRowNew(u32 7, \"ARCH\", \"\")";

class WriteArchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::Get().Reset();
    client_ = std::make_unique<ORVELNet>(4);
    client_->ObjId = kObj;
  }

  bool LocalTimeIsUtc() const {
    return client_->DateTimeToUnixTime(DateTime(DateTime::kUnixEpochTicks)) == 0;
  }

  // The value the writer passes for a date-time, as the fake prints it.
  std::string UnixSeconds(DateTime dt) const {
    return "f64 " + std::to_string(client_->DateTimeToUnixTime(dt));
  }

  void TearDown() override {
    // Every copy handed over was still intact when its block ended.
    EXPECT_THAT(Fake::Get().StaleTexts(), IsEmpty());
  }

  std::vector<std::string> Write(const DataTable& table, bool proc,
                                 std::u16string_view typewrite = u"") {
    Fake::Get().ClearCalls();
    client_->WriteArch(table, proc, typewrite);
    return Fake::Get().CallStrings();
  }
  // The same through one row loop of the writer's.
  std::vector<std::string> WriteWith(archive_detail::RowLoop loop, const DataTable& table,
                                     bool proc, std::u16string_view typewrite) {
    Fake::Get().ClearCalls();
    archive_detail::WriteArch(client_->ObjId, table, proc, typewrite, loop);
    return Fake::Get().CallStrings();
  }

  // Date-times convert to known seconds. (Windows takes the offset from the
  // system, not from TZ: tests that need offset 0 check it.)
  test_support::ScopedZone utc_{"UTC"};
  std::unique_ptr<ORVELNet> client_;
};

// ---- The type table ----------------------------------------------------------

struct FieldCase {
  const char* label;
  CellType type;
  CellValue value;
  // The expected field call, or nullptr for none. %ANSI% stands for the
  // system code page's copy of the text value.
  const char* field;
};

// Failure messages name the case, not its bytes.
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.label; }

DateTime At(int year, int month, int day, int hour, int minute, int second,
            std::int64_t fraction = 0) {
  return DateTime::FromParts(year, month, day, hour, minute, second, fraction);
}

const FieldCase kFieldCases[] = {
    {"Int32", CellType::Int32, std::int32_t{-2147483647 - 1},
     "mMDBCliFldInt(u32 7, \"C\", i32 -2147483648)"},
    {"Double", CellType::Double, 1.5, "mMDBCliFldDouble(u32 7, \"C\", f64 1.5)"},
    {"DateTime as whole Unix seconds", CellType::DateTime, At(2010, 6, 15, 12, 30, 45),
     "mMDBCliFldUnixMDT(u32 7, \"C\", f64 1276605045)"},
    {"DateTime fraction dropped", CellType::DateTime, At(2010, 6, 15, 12, 30, 45, 5'000'000),
     "mMDBCliFldUnixMDT(u32 7, \"C\", f64 1276605045)"},
    {"DateTime before the epoch truncated toward zero", CellType::DateTime,
     At(1969, 12, 31, 23, 59, 59, 5'000'000), "mMDBCliFldUnixMDT(u32 7, \"C\", f64 0)"},
    {"String", CellType::String, std::u16string(u"ab"),
     "mMDBCliFldText(u32 7, \"C\", u32 2, \"ab\")"},
    {"empty String: length 0 and an empty text, not null", CellType::String, std::u16string(),
     "mMDBCliFldText(u32 7, \"C\", u32 0, \"\")"},
    {"String length counts characters, not ANSI bytes", CellType::String,
     std::u16string(u"\u041f\u0440\u0438"), "mMDBCliFldText(u32 7, \"C\", u32 3, %ANSI%)"},
    {"String length counts UTF-16 units of a surrogate pair", CellType::String,
     std::u16string(u"\U0001F600"), "mMDBCliFldText(u32 7, \"C\", u32 2, %ANSI%)"},
    {"String with a character no code page has", CellType::String, std::u16string(u"a\xD800z"),
     "mMDBCliFldText(u32 7, \"C\", u32 3, \"a?z\")"},
    {"Boolean true", CellType::Boolean, true, "mMDBCliFldBool(u32 7, \"C\", true)"},
    {"Boolean false", CellType::Boolean, false, "mMDBCliFldBool(u32 7, \"C\", false)"},
    {"Byte", CellType::Byte, std::uint8_t{255}, "mMDBCliFldByte(u32 7, \"C\", u8 255)"},
    {"Single", CellType::Single, 0.25f, "mMDBCliFldFloat(u32 7, \"C\", f32 0.25)"},
    {"Single with 24 significant bits", CellType::Single, 16777215.0f,
     "mMDBCliFldFloat(u32 7, \"C\", f32 16777215)"},
    {"Double with 53 significant bits", CellType::Double, 9007199254740991.0,
     "mMDBCliFldDouble(u32 7, \"C\", f64 9007199254740991)"},
    // Latin-1 is not ASCII: it goes through the code page, never narrowed.
    {"String of Latin-1 characters", CellType::String, std::u16string(u"caf\u00e9 \u00ff"),
     "mMDBCliFldText(u32 7, \"C\", u32 6, %ANSI%)"},
    {"Byte[] keeps zero bytes", CellType::ByteArray, ByteArray{0, 1, 255},
     "mMDBCliFldBlob(u32 7, \"C\", u32 3, bytes[3] 00 01 ff)"},
    {"empty Byte[]: length 0 and a pointer, not null", CellType::ByteArray, ByteArray{},
     "mMDBCliFldBlob(u32 7, \"C\", u32 0, bytes[0])"},
    {"Int16 has no field operation", CellType::Int16, std::int16_t{7}, nullptr},
};

class WriteArchFieldTest : public WriteArchTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(WriteArchFieldTest, OneCellWritesItsFieldBetweenRowAndPost) {
  const FieldCase& c = GetParam();
  if (c.type == CellType::DateTime && !LocalTimeIsUtc()) {
    GTEST_SKIP() << "the expected seconds assume local time is UTC";
  }
  DataTable table(u"ARCH");
  table.Columns().Add(u"C", c.type);
  table.NewRow().Set(0, c.value);

  std::vector<std::string> expected = {kBegin, kNewArchRow};
  if (c.field) {
    std::string field = c.field;
    if (const auto at = field.find("%ANSI%"); at != std::string::npos) {
      field.replace(at, 6, Ansi(std::get<std::u16string>(c.value)));
    }
    expected.push_back(field);
  }
  expected.insert(expected.end(), {kPost, kEnd});
  EXPECT_THAT(Write(table, false), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(TypeTable, WriteArchFieldTest, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                           std::string name;
                           for (const char* p = info.param.label; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// ---- Both row forms ------------------------------------------------------------

// Int32, Int16 and String in that order: the Int16 column is never written.
DataTable TwoRowTable() {
  DataTable table(u"ARCH");
  table.Columns().Add(u"ID", CellType::Int32);
  table.Columns().Add(u"LEVEL", CellType::Int16);
  table.Columns().Add(u"NOTE", CellType::String);
  auto first = table.NewRow();
  first.Set(0, 1);
  first.Set(1, std::int16_t{10});
  first.Set(2, u"one");
  auto second = table.NewRow();
  second.Set(0, 2);
  second.Set(1, std::int16_t{20});
  second.Set(2, u"two");
  return table;
}

TEST_F(WriteArchTest, ProcedureFormCallsTheProcedureOncePerRowWithTheTableParameter) {
  const std::string proc =
      "mMDBCliProc(u32 7, \"WRITE_ARCH\", \"TABLE_NAME=ARCH\", nullptr, false, false)";
  EXPECT_THAT(Write(TwoRowTable(), true, u"WRITE_ARCH"),
              ElementsAre(kBegin,                                             //
                          proc,                                               //
                          "mMDBCliFldInt(u32 7, \"ID\", i32 1)",              //
                          "mMDBCliFldText(u32 7, \"NOTE\", u32 3, \"one\")",  //
                          kPost,                                              //
                          proc,                                               //
                          "mMDBCliFldInt(u32 7, \"ID\", i32 2)",              //
                          "mMDBCliFldText(u32 7, \"NOTE\", u32 3, \"two\")",  //
                          kPost,                                              //
                          kEnd));
}

TEST_F(WriteArchTest, NewRowFormOpensARowOfTheTableNamePerRowAndIgnoresTheProcedure) {
  EXPECT_THAT(Write(TwoRowTable(), false, u"WRITE_ARCH"),
              ElementsAre(kBegin,                                             //
                          kNewArchRow,                                        //
                          "mMDBCliFldInt(u32 7, \"ID\", i32 1)",              //
                          "mMDBCliFldText(u32 7, \"NOTE\", u32 3, \"one\")",  //
                          kPost,                                              //
                          kNewArchRow,                                        //
                          "mMDBCliFldInt(u32 7, \"ID\", i32 2)",              //
                          "mMDBCliFldText(u32 7, \"NOTE\", u32 3, \"two\")",  //
                          kPost,                                              //
                          kEnd));
}

TEST_F(WriteArchTest, NamesAndTheProcedureReachZelMDEAsAnsiCopies) {
  const std::u16string tableName = u"\u0410\u0420\u0425";  // "АРХ"
  const std::u16string columnName = u"\u0418\u0414";
  const std::u16string procName = u"\u0417\u0410\u041f";
  DataTable table(tableName);
  table.Columns().Add(columnName, CellType::Int32);
  table.NewRow().Set(0, 5);
  EXPECT_THAT(Write(table, true, procName),
              ElementsAre(kBegin,
                          "mMDBCliProc(u32 7, " + Ansi(procName) + ", " +
                              Ansi(u"TABLE_NAME=" + tableName) + ", nullptr, false, false)",
                          "mMDBCliFldInt(u32 7, " + Ansi(columnName) + ", i32 5)", kPost, kEnd));
  if (ToAnsi(u"\u0410") == "\xd0\x90") {  // a UTF-8 system code page
    EXPECT_EQ(Fake::Get().CallsTo("mMDBCliProc").at(0).args[2].bytes,
              "TABLE_NAME=\xd0\x90\xd0\xa0\xd0\xa5");
  }
}

TEST_F(WriteArchTest, EdgesOfTheTableShape) {
  DataTable noRows(u"ARCH");
  noRows.Columns().Add(u"ID", CellType::Int32);

  DataTable noColumns(u"ARCH");
  noColumns.NewRow();
  noColumns.NewRow();

  DataTable onlySkipped(u"ARCH");
  onlySkipped.Columns().Add(u"LEVEL", CellType::Int16);
  onlySkipped.NewRow().Set(0, std::int16_t{3});

  DataTable unnamed;
  unnamed.NewRow();

  const std::string procArch =
      "mMDBCliProc(u32 7, \"P\", \"TABLE_NAME=ARCH\", nullptr, false, false)";
  struct Case {
    const char* label;
    const DataTable* table;
    bool proc;
    std::u16string_view typewrite;
    std::vector<std::string> expected;
  } cases[] = {
      {"no rows, new-row form", &noRows, false, u"P", {kBegin, kEnd}},
      {"no rows, procedure form", &noRows, true, u"P", {kBegin, kEnd}},
      {"no columns: open and post only",
       &noColumns,
       false,
       u"",
       {kBegin, kNewArchRow, kPost, kNewArchRow, kPost, kEnd}},
      {"no columns, procedure form",
       &noColumns,
       true,
       u"P",
       {kBegin, procArch, kPost, procArch, kPost, kEnd}},
      {"only a type without a field operation",
       &onlySkipped,
       false,
       u"",
       {kBegin, kNewArchRow, kPost, kEnd}},
      {"empty table name, procedure form",
       &unnamed,
       true,
       u"P",
       {kBegin, "mMDBCliProc(u32 7, \"P\", \"TABLE_NAME=\", nullptr, false, false)", kPost, kEnd}},
      {"empty table name, new-row form",
       &unnamed,
       false,
       u"P",
       {kBegin, "mMDBCliRowNew(u32 7, \"\", \"\")", kPost, kEnd}},
      {"empty procedure name is passed as an empty text",
       &unnamed,
       true,
       u"",
       {kBegin, "mMDBCliProc(u32 7, \"\", \"TABLE_NAME=\", nullptr, false, false)", kPost, kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT(Write(*c.table, c.proc, c.typewrite), ElementsAreArray(c.expected));
  }
}

// More handled columns than the writer dispatches in one go, with skipped
// columns between them: the fields still follow column order exactly.
TEST_F(WriteArchTest, ManyColumnsKeepTheirOrder) {
  DataTable table(u"ARCH");
  std::vector<std::string> expected = {kBegin, kNewArchRow};
  auto row = table.NewRow();
  for (int column = 0; column < 23; ++column) {
    const std::u16string name = u"C" + std::u16string(1, static_cast<char16_t>(u'A' + column));
    if (column % 5 == 4) {
      table.Columns().Add(name, CellType::Int16);
      row.Set(column, std::int16_t{1});
      continue;
    }
    table.Columns().Add(name, CellType::Int32);
    row.Set(column, column);
    expected.push_back("mMDBCliFldInt(u32 7, \"C" +
                       std::string(1, static_cast<char>('A' + column)) + "\", i32 " +
                       std::to_string(column) + ")");
  }
  expected.insert(expected.end(), {kPost, kEnd});
  EXPECT_THAT(Write(table, false), ElementsAreArray(expected));
}

TEST_F(WriteArchTest, UsesWhateverObjIdHolds) {
  DataTable table(u"ARCH");
  table.NewRow();
  client_->ObjId = 4294967295u;
  EXPECT_THAT(Write(table, false), ElementsAre("mMDBCliBlockBeg(u32 4294967295, i32 1)",
                                               "mMDBCliRowNew(u32 4294967295, \"ARCH\", \"\")",
                                               "mMDBCliPost(u32 4294967295)",
                                               "mMDBCliBlockEnd(u32 4294967295, true, false)"));
}

// ---- Nulls -----------------------------------------------------------------------

TEST_F(WriteArchTest, NullCellsOfEveryHandledTypeWriteNoFieldAndTheRowIsStillPosted) {
  DataTable table(u"ARCH");
  const CellType types[] = {CellType::Int32,  CellType::Double,    CellType::DateTime,
                            CellType::String, CellType::Boolean,   CellType::Byte,
                            CellType::Single, CellType::ByteArray, CellType::Int16};
  for (CellType type : types) {
    table.Columns().Add(std::u16string(TypeName(type).substr(7)), type);
  }
  table.NewRow();  // every cell null
  auto full = table.NewRow();
  full.Set(0, 1);
  full.Set(1, 2.5);
  const DateTime minute = At(1970, 1, 1, 0, 1, 0);
  const DateTime twoMinutes = At(1970, 1, 1, 0, 2, 0);
  full.Set(2, minute);
  full.Set(3, u"t");
  full.Set(4, true);
  full.Set(5, std::uint8_t{9});
  full.Set(6, 0.5f);
  full.Set(7, ByteArray{7});
  full.Set(8, std::int16_t{1});
  auto sparse = table.NewRow();  // nulls in the odd columns
  sparse.Set(0, 3);
  sparse.Set(2, twoMinutes);
  sparse.Set(4, false);
  sparse.Set(6, 1.5f);

  EXPECT_THAT(Write(table, false),
              ElementsAre(kBegin,                                          //
                          kNewArchRow, kPost,                              //
                          kNewArchRow,                                     //
                          "mMDBCliFldInt(u32 7, \"Int32\", i32 1)",        //
                          "mMDBCliFldDouble(u32 7, \"Double\", f64 2.5)",  //
                          "mMDBCliFldUnixMDT(u32 7, \"DateTime\", " + UnixSeconds(minute) + ")",
                          "mMDBCliFldText(u32 7, \"String\", u32 1, \"t\")",        //
                          "mMDBCliFldBool(u32 7, \"Boolean\", true)",               //
                          "mMDBCliFldByte(u32 7, \"Byte\", u8 9)",                  //
                          "mMDBCliFldFloat(u32 7, \"Single\", f32 0.5)",            //
                          "mMDBCliFldBlob(u32 7, \"Byte[]\", u32 1, bytes[1] 07)",  //
                          kPost,                                                    //
                          kNewArchRow,                                              //
                          "mMDBCliFldInt(u32 7, \"Int32\", i32 3)",                 //
                          "mMDBCliFldUnixMDT(u32 7, \"DateTime\", " + UnixSeconds(twoMinutes) + ")",
                          "mMDBCliFldBool(u32 7, \"Boolean\", false)",    //
                          "mMDBCliFldFloat(u32 7, \"Single\", f32 1.5)",  //
                          kPost,                                          //
                          kEnd));
}

// Tables of the archive's shape (ID, DT, VAL and an optional STATE) get a
// row loop of their own: nulls in a middle column are still left out, in
// both row forms.
TEST_F(WriteArchTest, ArchiveShapedTablesLeaveOutNullCellsInAnyColumn) {
  const DateTime minute = At(1970, 1, 1, 0, 1, 0);
  const std::string dt = "mMDBCliFldUnixMDT(u32 7, \"DT\", " + UnixSeconds(minute) + ")";
  for (const bool withState : {false, true}) {
    for (const bool proc : {false, true}) {
      SCOPED_TRACE(std::string(withState ? "with STATE" : "without STATE") +
                   (proc ? ", procedure" : ", new rows"));
      DataTable table(u"ARCH");
      table.Columns().Add(u"ID", CellType::Int32);
      table.Columns().Add(u"DT", CellType::DateTime);
      table.Columns().Add(u"VAL", CellType::Double);
      if (withState) table.Columns().Add(u"STATE", CellType::Int32);
      for (int i = 1; i <= 3; ++i) {
        auto row = table.NewRow();
        row.Set(0, i);
        if (i != 2) row.Set(1, minute);   // row 2: DT null
        if (i != 3) row.Set(2, i * 0.5);  // row 3: VAL null
        if (withState) row.Set(3, 10 * i);
      }
      const std::string open =
          proc ? "mMDBCliProc(u32 7, \"P\", \"TABLE_NAME=ARCH\", nullptr, false, false)"
               : kNewArchRow;
      std::vector<std::string> expected = {kBegin};
      for (int i = 1; i <= 3; ++i) {
        expected.push_back(open);
        expected.push_back("mMDBCliFldInt(u32 7, \"ID\", i32 " + std::to_string(i) + ")");
        if (i != 2) expected.push_back(dt);
        if (i == 1) expected.push_back("mMDBCliFldDouble(u32 7, \"VAL\", f64 0.5)");
        if (i == 2) expected.push_back("mMDBCliFldDouble(u32 7, \"VAL\", f64 1)");
        if (withState) {
          expected.push_back("mMDBCliFldInt(u32 7, \"STATE\", i32 " + std::to_string(10 * i) + ")");
        }
        expected.push_back(kPost);
      }
      expected.push_back(kEnd);
      EXPECT_THAT(Write(table, proc, u"P"), ::testing::ElementsAreArray(expected));
    }
  }
}

// ASCII texts are narrowed eight units at a time, the last eight
// overlapping; a unit outside ASCII anywhere sends the text through the code
// page. Every length around those steps, every position of that unit.
TEST_F(WriteArchTest, TextCellsOfEveryShortLengthArriveExactly) {
  DataTable table(u"ARCH");
  table.Columns().Add(u"NOTE", CellType::String);
  std::vector<std::u16string> texts;
  for (std::size_t length = 0; length <= 34; ++length) {
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(u'A' + i % 26));
    texts.push_back(text);
    for (std::size_t at = 0; at < length; ++at) {
      std::u16string other = text;
      other[at] = u'\u00e9';  // é
      texts.push_back(other);
    }
  }
  for (const std::u16string& text : texts) table.NewRow().Set(0, text);
  Write(table, false);
  const auto calls = Fake::Get().CallsTo("mMDBCliFldText");
  ASSERT_EQ(calls.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].args[2].u, texts[i].size());
    EXPECT_EQ(calls[i].args[3].bytes, ToAnsi(texts[i]));
  }
}

// Columns of the eight handled types in every pairing and at every count
// (the writer runs a step per two columns, the row's last step its own
// code): each cell reaches its own field operation, in column order, nulls
// left out.
TEST_F(WriteArchTest, EveryPairingOfTypesAtEveryColumnCountWritesItsCells) {
  struct Handled {
    CellType type;
    CellValue value;
    std::string field;  // what follows the field name in the call
  };
  const DateTime minute = At(1970, 1, 1, 0, 1, 0);
  const std::vector<Handled> handled = {
      {CellType::Int32, std::int32_t{4}, "mMDBCliFldInt(u32 7, \"%\", i32 4)"},
      {CellType::Double, 2.5, "mMDBCliFldDouble(u32 7, \"%\", f64 2.5)"},
      {CellType::DateTime, minute, "mMDBCliFldUnixMDT(u32 7, \"%\", " + UnixSeconds(minute) + ")"},
      {CellType::String, std::u16string(u"t"), "mMDBCliFldText(u32 7, \"%\", u32 1, \"t\")"},
      {CellType::Boolean, true, "mMDBCliFldBool(u32 7, \"%\", true)"},
      {CellType::Byte, std::uint8_t{9}, "mMDBCliFldByte(u32 7, \"%\", u8 9)"},
      {CellType::Single, 0.5f, "mMDBCliFldFloat(u32 7, \"%\", f32 0.5)"},
      {CellType::ByteArray, ByteArray{7}, "mMDBCliFldBlob(u32 7, \"%\", u32 1, bytes[1] 07)"},
  };
  // The type of column c in a table of n columns: small tables run through
  // the types at a stride, the widest one has every pair (a, b) once.
  const auto typeOf = [&](std::size_t n, std::size_t c) {
    if (n == 128) return c % 2 == 0 ? (c / 2) / 8 : (c / 2) % 8;
    return (c * 3 + n) % handled.size();
  };
  for (const std::size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 128}) {
    for (const bool withNulls : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + " columns" + (withNulls ? ", nulls" : ""));
      DataTable table(u"ARCH");
      for (std::size_t c = 0; c < n; ++c) {
        const std::string name = "C" + std::to_string(c);
        table.Columns().Add(std::u16string(name.begin(), name.end()), handled[typeOf(n, c)].type);
      }
      std::vector<std::string> expected = {kBegin};
      for (int r = 0; r < 2; ++r) {
        auto row = table.NewRow();
        expected.push_back(kNewArchRow);
        for (std::size_t c = 0; c < n; ++c) {
          if (withNulls && (c + static_cast<std::size_t>(r)) % 3 == 1) continue;  // left null
          const Handled& h = handled[typeOf(n, c)];
          row.Set(static_cast<int>(c), h.value);
          std::string call = h.field;
          call.replace(call.find('%'), 1, "C" + std::to_string(c));
          expected.push_back(call);
        }
        expected.push_back(kPost);
      }
      expected.push_back(kEnd);
      EXPECT_THAT(Write(table, false), ElementsAreArray(expected));
    }
  }
}

// What WriteArch must send for `table`, worked out the plain way: row by
// row, column by column, through the table's own accessors.
std::vector<std::string> ReferenceCalls(const DataTable& table, bool proc,
                                        const std::string& unixSecondsOfMinute) {
  std::vector<std::string> calls = {kBegin};
  const DataColumnCollection& columns = table.Columns();
  for (std::size_t r = 0; r < table.Rows().Count(); ++r) {
    const DataRow row = table.Rows()[r];
    calls.push_back(proc ? "mMDBCliProc(u32 7, \"P\", \"TABLE_NAME=ARCH\", nullptr, false, false)"
                         : kNewArchRow);
    for (int c = 0; c < columns.Count(); ++c) {
      if (row.IsNull(c)) continue;
      const std::string head = "(u32 7, \"" + ToAnsi(columns[c].ColumnName()) + "\", ";
      switch (columns[c].Type()) {
        case CellType::Int32:
          calls.push_back("mMDBCliFldInt" + head + "i32 " +
                          std::to_string(row.Get<std::int32_t>(c)) + ")");
          break;
        case CellType::Double:  // 0.5 to 3.5: three characters
          calls.push_back("mMDBCliFldDouble" + head + "f64 " +
                          std::to_string(row.Get<double>(c)).substr(0, 3) + ")");
          break;
        case CellType::DateTime:  // always one minute past the epoch
          calls.push_back("mMDBCliFldUnixMDT" + head + unixSecondsOfMinute + ")");
          break;
        case CellType::String: {
          const std::string text = ToAnsi(row.Get<std::u16string>(c));
          calls.push_back("mMDBCliFldText" + head + "u32 " + std::to_string(text.size()) + ", " +
                          Quoted(text) + ")");
          break;
        }
        case CellType::Boolean:
          calls.push_back("mMDBCliFldBool" + head + (row.Get<bool>(c) ? "true" : "false") + ")");
          break;
        case CellType::Byte:
          calls.push_back("mMDBCliFldByte" + head + "u8 " +
                          std::to_string(row.Get<std::uint8_t>(c)) + ")");
          break;
        case CellType::Single:  // likewise
          calls.push_back("mMDBCliFldFloat" + head + "f32 " +
                          std::to_string(row.Get<float>(c)).substr(0, 3) + ")");
          break;
        case CellType::ByteArray: {
          const ByteArray bytes = row.Get<ByteArray>(c);
          calls.push_back("mMDBCliFldBlob" + head + "u32 1, bytes[1] 0" +
                          std::to_string(bytes.at(0)) + ")");
          break;
        }
        default:
          break;
      }
    }
    calls.push_back(kPost);
  }
  calls.push_back(kEnd);
  return calls;
}

// Every pair of the eight handled types as a table's last pair and as a
// pair followed by a lone column, in both row forms, without nulls and with
// each way a column keeps them (set null, never set in a later row, added
// after the rows): the calls are the reference writer's.
TEST_F(WriteArchTest, EveryPairAndLoneColumnMatchesTheReferenceWriter) {
  const CellType types[] = {CellType::Int32,  CellType::Double,   CellType::DateTime,
                            CellType::String, CellType::Boolean,  CellType::Byte,
                            CellType::Single, CellType::ByteArray};
  const DateTime minute = At(1970, 1, 1, 0, 1, 0);
  // Row r's value of a column of this type.
  const auto valueOf = [&](CellType type, int r) -> CellValue {
    switch (type) {
      case CellType::Int32:
        return std::int32_t{r * 10 - 7};
      case CellType::Double:
        return 0.5 + r;
      case CellType::DateTime:
        return minute;
      case CellType::String:
        return std::u16string(u"t") + static_cast<char16_t>(u'0' + r);
      case CellType::Boolean:
        return r % 2 == 1;
      case CellType::Byte:
        return static_cast<std::uint8_t>(250 + r);
      case CellType::Single:
        return 0.5f + static_cast<float>(r);
      default:
        return ByteArray{static_cast<std::uint8_t>(r)};
    }
  };
  constexpr int kRows = 4;
  for (const CellType a : types) {
    for (const CellType b : types) {
      // Three times over, the pair takes every copy of its step's code: the
      // first, the twin that every other step takes, and the row's last.
      for (const int repeats : {1, 3}) {
        for (const bool lone : {false, true}) {
          for (const bool withNulls : {false, true}) {
            std::vector<CellType> shape;
            for (int k = 0; k < repeats; ++k) shape.insert(shape.end(), {a, b});
            if (lone) shape.push_back(a);
            DataTable table(u"ARCH");
            // With nulls, the last column is added once the rows exist.
            const std::size_t early = withNulls ? shape.size() - 1 : shape.size();
            const auto addColumn = [&](std::size_t c) {
              table.Columns().Add(u"C" + std::u16string(1, static_cast<char16_t>(u'0' + c)),
                                  shape[c]);
            };
            for (std::size_t c = 0; c < early; ++c) addColumn(c);
            for (int r = 0; r < kRows; ++r) table.NewRow();
            if (early < shape.size()) addColumn(early);
            for (int r = 0; r < kRows; ++r) {
              DataRow row = table.Rows()[static_cast<std::size_t>(r)];
              for (std::size_t c = 0; c < shape.size(); ++c) {
                const int column = static_cast<int>(c);
                if (withNulls) {
                  // Column 0: set null in row 1 (a mask) and never set in the
                  // last row; column 1: never set in the last row (no mask);
                  // the added column: set in row 1 only.
                  if (c == early && r != 1) continue;
                  if (c < early && r == kRows - 1) continue;
                  if (c == 0 && r == 1) {
                    row.Set(column, valueOf(shape[c], r));
                    row.SetNull(column);
                    continue;
                  }
                }
                row.Set(column, valueOf(shape[c], r));
              }
            }
            for (const bool proc : {false, true}) {
              const std::string label = std::string(TypeName(a).begin(), TypeName(a).end()) + ", " +
                                        std::string(TypeName(b).begin(), TypeName(b).end()) +
                                        (repeats > 1 ? ", three times" : "") +
                                        (lone ? ", lone" : "") + (withNulls ? ", nulls" : "") +
                                        (proc ? ", procedure" : ", new rows");
              const std::vector<std::string> reference =
                  ReferenceCalls(table, proc, UnixSeconds(minute));
              {
                SCOPED_TRACE(label + ", WriteArch");
                EXPECT_THAT(Write(table, proc, u"P"), ElementsAreArray(reference));
              }
              // The plain loop, which stands in for the row program where it
              // cannot be built, writes the same.
              SCOPED_TRACE(label + ", plain row loop");
              EXPECT_THAT(WriteWith(archive_detail::RowLoop::Plain, table, proc, u"P"),
                          ElementsAreArray(reference));
            }
          }
        }
      }
    }
  }
}

// The table's only null may sit in any column, not just the last one that
// is looked at: wherever it is, its field is left out and nothing is read
// from the null cell.
TEST_F(WriteArchTest, ALoneNullInAnyColumnLeavesOutJustItsField) {
  for (int nullColumn = 0; nullColumn < 3; ++nullColumn) {
    SCOPED_TRACE(nullColumn);
    DataTable table(u"ARCH");
    table.Columns().Add(u"A", CellType::Int32);
    table.Columns().Add(u"B", CellType::String);
    table.Columns().Add(u"C", CellType::Double);
    for (int r = 0; r < 2; ++r) {
      auto row = table.NewRow();
      if (r == 1 && nullColumn == 0) {
        row.SetNull(0);
      } else {
        row.Set(0, r);
      }
      if (!(r == 1 && nullColumn == 1)) row.Set(1, u"t");
      if (!(r == 1 && nullColumn == 2)) row.Set(2, 0.5);
    }
    std::vector<std::string> expected = {kBegin,
                                         kNewArchRow,
                                         "mMDBCliFldInt(u32 7, \"A\", i32 0)",
                                         "mMDBCliFldText(u32 7, \"B\", u32 1, \"t\")",
                                         "mMDBCliFldDouble(u32 7, \"C\", f64 0.5)",
                                         kPost,
                                         kNewArchRow};
    if (nullColumn != 0) expected.push_back("mMDBCliFldInt(u32 7, \"A\", i32 1)");
    if (nullColumn != 1) expected.push_back("mMDBCliFldText(u32 7, \"B\", u32 1, \"t\")");
    if (nullColumn != 2) expected.push_back("mMDBCliFldDouble(u32 7, \"C\", f64 0.5)");
    expected.insert(expected.end(), {kPost, kEnd});
    EXPECT_THAT(Write(table, false), ElementsAreArray(expected));
  }
}

// ---- Lifetime and size of the copies ----------------------------------------------

// Many rows of texts and byte arrays of many lengths: every copy is still
// intact when the block ends (the fake re-reads them there; TearDown checks).
TEST_F(WriteArchTest, EveryCopyOutlivesTheBlock) {
  DataTable table(u"ARCH");
  table.Columns().Add(u"NOTE", CellType::String);
  table.Columns().Add(u"RAW", CellType::ByteArray);
  constexpr int kRows = 5000;
  for (int i = 0; i < kRows; ++i) {
    auto row = table.NewRow();
    const std::string text(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26));
    row.Set(0, std::u16string(text.begin(), text.end()));
    row.Set(1, ByteArray(static_cast<std::size_t>(i % 70), static_cast<std::uint8_t>(i)));
  }
  Write(table, true, u"P");
  const auto texts = Fake::Get().CallsTo("mMDBCliFldText");
  const auto blobs = Fake::Get().CallsTo("mMDBCliFldBlob");
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kRows));
  ASSERT_EQ(blobs.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(texts[299].args[3].bytes, std::string(299, static_cast<char>('a' + 299 % 26)));
  EXPECT_EQ(blobs[69].args[3].bytes.size(), 69u);
}

// A text whose ANSI copy is shorter than its character count (a surrogate
// pair that a single-byte code page replaces by one '?') still gets a buffer
// of length + 1 bytes, so ZelMDE may read `length` bytes and a NUL.
TEST_F(WriteArchTest, TextBufferCoversTheCharacterCountPlusOne) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_ALL, "ru_RU.CP1251")) {
    GTEST_SKIP() << "locale ru_RU.CP1251 is not installed "
                    "(localedef -i ru_RU -f CP1251 ru_RU.CP1251)";
  }
  DataTable table(u"ARCH");
  table.Columns().Add(u"NOTE", CellType::String);
  table.NewRow().Set(0, u"\u0416\U0001F600");  // Ж and an emoji: 3 units, 2 bytes
  std::string padded;
  Fake::Get().OnCall("mMDBCliFldText", [&padded] {
    const zelmde_fake::Call call = Fake::Get().Calls().back();
    const auto* text = static_cast<const char*>(call.args[3].pointer);
    padded.assign(text, call.args[2].u + 1);  // reads length + 1 bytes
  });
  const std::vector<std::string> calls = Write(table, false);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_THAT(calls,
              ElementsAre(kBegin, kNewArchRow, "mMDBCliFldText(u32 7, \"NOTE\", u32 3, \"\\xc6?\")",
                          kPost, kEnd));
  EXPECT_EQ(padded, std::string("\xc6?\0\0", 4));
}

}  // namespace
}  // namespace ORVELNetLib
