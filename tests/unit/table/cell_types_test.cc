// Which values fit which columns, and how cells read back as other types.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "orvelnet/table/data_table.h"

namespace ORVELNetLib {
namespace {

// A double has 53 significant bits, so each integer up to 2^53 in magnitude is exact and 2^53 + 1
// is the first that is not. The 64-bit integer type leaves room to build the edges around it: 2 *
// kTwoTo53 - 1 is a run of 54 one bits, one too many.
constexpr std::int64_t kTwoTo53 = std::int64_t{1} << 53;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Compares the held type as well as the value, so an Int32 5 and a Double 5.0 count as different
// cells. Two NaNs count as equal, which plain == would deny and which the "NaN into Single" case
// depends on. Zeros of either sign still compare equal.
bool SameCell(const CellValue& a, const CellValue& b) {
  // Must come first: once the indexes match, the std::get calls on b below cannot throw for
  // holding another alternative.
  if (a.index() != b.index()) return false;
  if (const float* x = std::get_if<float>(&a)) {
    const float y = std::get<float>(b);
    return (std::isnan(*x) && std::isnan(y)) || *x == y;
  }
  if (const double* x = std::get_if<double>(&a)) {
    const double y = std::get<double>(b);
    return (std::isnan(*x) && std::isnan(y)) || *x == y;
  }
  // Neither side is floating here, so the variant's own comparison is enough; two empty values are
  // equal too.
  return a == b;
}

// One attempt to write column 0 of a one-column table. The expected value has to be given in the
// column's own C++ type, because SameCell compares the alternative before the value: 5 into Byte
// expects std::uint8_t{5}, not an int.
struct SetCase {
  // Shown through SCOPED_TRACE when an expectation fails; it is the one thing that tells the cases
  // in the loop apart.
  const char* what;
  CellType column;
  // Type-erased so that each case can pass its own argument type and so pick its own Set overload
  // or conversion, and so that some lambdas can capture.
  std::function<void(DataRow&)> set;
  std::optional<CellValue> stored;  // nullopt: refused with InvalidCastException
};

TEST(SetTypeRules, ValuesFitTheirColumnOnlyWhenKeptExactly) {
  // The DateTime lambdas capture this by reference, so it has to be declared before the cases and
  // outlive them. 2024 is a leap year, which makes 29 February a real date.
  const DateTime moment = DateTime::FromParts(2024, 2, 29, 12);
  // What counts for the floating columns is significant bits, not size. 0xFFFFFF << 8 is
  // 4294967040, large but only 24 bits wide, so Single takes it; 16777217 is far smaller but needs
  // 25 bits and is refused. Two refusals guard range checks: int64 max rounds up to 2^63 as a
  // float, and 9.3e18 lies above int64 max, so in both a cast back to a 64-bit integer would be
  // undefined. 1e10f is integral yet beyond Int32.
  const std::vector<SetCase> cases = {
      // Integers into numeric columns: by value.
      {"5 into Byte", CellType::Byte, [](DataRow& r) { r.Set(0, 5); }, std::uint8_t{5}},
      {"5 into Int16", CellType::Int16, [](DataRow& r) { r.Set(0, 5); }, std::int16_t{5}},
      {"5 into Single", CellType::Single, [](DataRow& r) { r.Set(0, 5); }, 5.0f},
      {"5 into Double", CellType::Double, [](DataRow& r) { r.Set(0, 5); }, 5.0},
      {"300 into Byte", CellType::Byte, [](DataRow& r) { r.Set(0, 300); }, std::nullopt},
      {"-1 into Byte", CellType::Byte, [](DataRow& r) { r.Set(0, -1); }, std::nullopt},
      {"300 into Int16", CellType::Int16, [](DataRow& r) { r.Set(0, 300); }, std::int16_t{300}},
      {"40000 into Int16", CellType::Int16, [](DataRow& r) { r.Set(0, 40000); }, std::nullopt},
      {"byte 200 into Int16", CellType::Int16, [](DataRow& r) { r.Set(0, std::uint8_t{200}); },
       std::int16_t{200}},
      {"short -5 into Byte", CellType::Byte, [](DataRow& r) { r.Set(0, std::int16_t{-5}); },
       std::nullopt},
      {"2^31 into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, std::int64_t{1} << 31); },
       std::nullopt},
      {"-2^31 into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, -(std::int64_t{1} << 31)); },
       std::int32_t{INT32_MIN}},
      {"2^53 into Double", CellType::Double, [](DataRow& r) { r.Set(0, kTwoTo53); },
       static_cast<double>(kTwoTo53)},
      {"2^53+1 into Double", CellType::Double, [](DataRow& r) { r.Set(0, kTwoTo53 + 1); },
       std::nullopt},
      {"int64 min into Double", CellType::Double,
       [](DataRow& r) { r.Set(0, std::numeric_limits<std::int64_t>::min()); },
       -9223372036854775808.0},
      {"int64 max into Single", CellType::Single,
       [](DataRow& r) { r.Set(0, std::numeric_limits<std::int64_t>::max()); }, std::nullopt},
      {"2^24 into Single", CellType::Single, [](DataRow& r) { r.Set(0, 16777216); }, 16777216.0f},
      {"2^24+1 into Single", CellType::Single, [](DataRow& r) { r.Set(0, 16777217); },
       std::nullopt},
      // Exactly as many significant bits as the mantissa holds: exact, also
      // shifted up or negative; one bit more is not.
      {"2^24-1 (24 bits) into Single", CellType::Single, [](DataRow& r) { r.Set(0, 16777215); },
       16777215.0f},
      {"-(2^24-1) into Single", CellType::Single, [](DataRow& r) { r.Set(0, -16777215); },
       -16777215.0f},
      {"24 bits shifted by 8 into Single", CellType::Single,
       [](DataRow& r) { r.Set(0, std::int64_t{0xFFFFFF} << 8); }, 4294967040.0f},
      {"25 bits shifted by 8 into Single", CellType::Single,
       [](DataRow& r) { r.Set(0, std::int64_t{0x1FFFFFF} << 8); }, std::nullopt},
      {"2^53-1 (53 bits) into Double", CellType::Double, [](DataRow& r) { r.Set(0, kTwoTo53 - 1); },
       static_cast<double>(kTwoTo53 - 1)},
      {"-(2^53-1) into Double", CellType::Double, [](DataRow& r) { r.Set(0, 1 - kTwoTo53); },
       static_cast<double>(1 - kTwoTo53)},
      {"53 bits shifted by 10 into Double", CellType::Double,
       [](DataRow& r) { r.Set(0, (kTwoTo53 - 1) << 10); },
       static_cast<double>((kTwoTo53 - 1) << 10)},
      {"54 bits into Double", CellType::Double, [](DataRow& r) { r.Set(0, 2 * kTwoTo53 - 1); },
       std::nullopt},
      // Floating values: integral ones into integer columns, exact ones into Single.
      {"3.0 into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, 3.0); }, std::int32_t{3}},
      {"3.5 into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, 3.5); }, std::nullopt},
      {"-0.0 into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, -0.0); }, std::int32_t{0}},
      {"255.0 into Byte", CellType::Byte, [](DataRow& r) { r.Set(0, 255.0); }, std::uint8_t{255}},
      {"256.0 into Byte", CellType::Byte, [](DataRow& r) { r.Set(0, 256.0); }, std::nullopt},
      {"9.3e18 into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, 9.3e18); }, std::nullopt},
      {"NaN into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, kNaN); }, std::nullopt},
      {"inf into Int16", CellType::Int16, [](DataRow& r) { r.Set(0, kInfinity); }, std::nullopt},
      {"0.5 into Single", CellType::Single, [](DataRow& r) { r.Set(0, 0.5); }, 0.5f},
      {"0.1 into Single", CellType::Single, [](DataRow& r) { r.Set(0, 0.1); }, std::nullopt},
      {"1e39 into Single", CellType::Single, [](DataRow& r) { r.Set(0, 1e39); }, std::nullopt},
      {"NaN into Single", CellType::Single, [](DataRow& r) { r.Set(0, kNaN); },
       std::numeric_limits<float>::quiet_NaN()},
      {"inf into Single", CellType::Single, [](DataRow& r) { r.Set(0, kInfinity); },
       std::numeric_limits<float>::infinity()},
      {"inf into Double", CellType::Double, [](DataRow& r) { r.Set(0, kInfinity); }, kInfinity},
      {"2.5f into Double", CellType::Double, [](DataRow& r) { r.Set(0, 2.5f); }, 2.5},
      {"3.0f into Int16", CellType::Int16, [](DataRow& r) { r.Set(0, 3.0f); }, std::int16_t{3}},
      {"1e10f into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, 1e10f); }, std::nullopt},
      // Everything else only into its own type.
      {"bool into Boolean", CellType::Boolean, [](DataRow& r) { r.Set(0, false); }, false},
      {"bool into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, true); }, std::nullopt},
      {"1 into Boolean", CellType::Boolean, [](DataRow& r) { r.Set(0, 1); }, std::nullopt},
      {"text into String", CellType::String, [](DataRow& r) { r.Set(0, u"x"); },
       std::u16string(u"x")},
      {"text into Int32", CellType::Int32, [](DataRow& r) { r.Set(0, u"5"); }, std::nullopt},
      {"text into Byte[]", CellType::ByteArray, [](DataRow& r) { r.Set(0, u"5"); }, std::nullopt},
      {"ANSI text into Int32", CellType::Int32,
       [](DataRow& r) { r.SetAnsi(0, "5", CodePage::System()); }, std::nullopt},
      {"bytes into Byte[]", CellType::ByteArray, [](DataRow& r) { r.Set(0, ByteArray{1}); },
       ByteArray{1}},
      {"bytes into String", CellType::String, [](DataRow& r) { r.Set(0, ByteArray{65}); },
       std::nullopt},
      {"number into String", CellType::String, [](DataRow& r) { r.Set(0, 5); }, std::nullopt},
      {"DateTime into DateTime", CellType::DateTime, [&](DataRow& r) { r.Set(0, moment); }, moment},
      {"DateTime into Int32", CellType::Int32, [&](DataRow& r) { r.Set(0, moment); }, std::nullopt},
      {"DateTime into String", CellType::String, [&](DataRow& r) { r.Set(0, moment); },
       std::nullopt},
      {"ticks into DateTime", CellType::DateTime, [](DataRow& r) { r.Set(0, 5.0); }, std::nullopt},
  };
  // Table, column and row are built anew for each case, so one case's value or refusal cannot
  // affect the next.
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    DataTable table;
    table.Columns().Add(u"C", c.column);
    // The new row's only cell starts out null, and the check after a refusal relies on that.
    DataRow row = table.NewRow();
    // Tests whether an expected value is given, not what it is: an expected false or 0 still takes
    // the first branch.
    if (c.stored) {
      c.set(row);
      EXPECT_TRUE(SameCell(row.Value(0), *c.stored));
    } else {
      // The setter runs inside the macro, so the null check that follows sees the cell after the
      // failed call. A setter that cleared the null state before checking the value would be
      // caught there.
      EXPECT_THROW(c.set(row), InvalidCastException);
      EXPECT_TRUE(row.IsNull(0)) << "a refused value leaves the cell as it was";
    }
  }
}

// One read of a stored cell as another type. The lambda wraps what Get returned in a CellValue, so
// the expected value has to name the requested type, not the column's: an Int32 5 read as double
// expects 5.0.
struct GetCase {
  const char* what;
  CellType column;
  // Goes in through Set, so it must fit the column; a refusal there would throw outside the
  // expectations and fail the test.
  CellValue stored;
  // Takes the row as const, so each case also shows that Get works without write access.
  std::function<CellValue(const DataRow&)> get;
  std::optional<CellValue> read;  // nullopt: InvalidCastException
};

// The mirror of the rules for Set: a read may change the numeric type but not the value. Double
// 2.5 reads as float because 2.5 needs few bits, 0.1 does not because its double has more bits
// than a float keeps, and Int32 300 does not fit a byte.
TEST(GetTypeRules, NumbersReadAsOtherNumericTypesOnlyWhenExact) {
  // The int64 read is turned into a double before it is wrapped, hence the expected -7.0. The view
  // read is copied into a std::u16string inside the lambda, so the result owns its text and does
  // not point into the table. In the refused cases Get throws before a CellValue is made.
  const std::vector<GetCase> cases = {
      {"Int32 5 as byte", CellType::Int32, std::int32_t{5},
       [](const DataRow& r) { return CellValue(r.Get<std::uint8_t>(0)); }, std::uint8_t{5}},
      {"Int32 5 as double", CellType::Int32, std::int32_t{5},
       [](const DataRow& r) { return CellValue(r.Get<double>(0)); }, 5.0},
      {"Int32 5 as float", CellType::Int32, std::int32_t{5},
       [](const DataRow& r) { return CellValue(r.Get<float>(0)); }, 5.0f},
      {"Int32 -7 as int64", CellType::Int32, std::int32_t{-7},
       [](const DataRow& r) { return CellValue(static_cast<double>(r.Get<std::int64_t>(0))); },
       -7.0},
      {"Int32 300 as byte", CellType::Int32, std::int32_t{300},
       [](const DataRow& r) { return CellValue(r.Get<std::uint8_t>(0)); }, std::nullopt},
      {"Int32 2^24+1 as float", CellType::Int32, std::int32_t{16777217},
       [](const DataRow& r) { return CellValue(r.Get<float>(0)); }, std::nullopt},
      {"Byte 200 as short", CellType::Byte, std::uint8_t{200},
       [](const DataRow& r) { return CellValue(r.Get<std::int16_t>(0)); }, std::int16_t{200}},
      {"Double 2.5 as int", CellType::Double, 2.5,
       [](const DataRow& r) { return CellValue(r.Get<std::int32_t>(0)); }, std::nullopt},
      {"Double 2.5 as float", CellType::Double, 2.5,
       [](const DataRow& r) { return CellValue(r.Get<float>(0)); }, 2.5f},
      {"Double 0.1 as float", CellType::Double, 0.1,
       [](const DataRow& r) { return CellValue(r.Get<float>(0)); }, std::nullopt},
      {"Single 4 as int", CellType::Single, 4.0f,
       [](const DataRow& r) { return CellValue(r.Get<std::int32_t>(0)); }, std::int32_t{4}},
      {"Boolean as int", CellType::Boolean, true,
       [](const DataRow& r) { return CellValue(r.Get<std::int32_t>(0)); }, std::nullopt},
      {"Int32 as bool", CellType::Int32, std::int32_t{1},
       [](const DataRow& r) { return CellValue(r.Get<bool>(0)); }, std::nullopt},
      {"String as int", CellType::String, std::u16string(u"5"),
       [](const DataRow& r) { return CellValue(r.Get<std::int32_t>(0)); }, std::nullopt},
      {"Int32 as text", CellType::Int32, std::int32_t{5},
       [](const DataRow& r) { return CellValue(r.Get<std::u16string>(0)); }, std::nullopt},
      {"String as bytes", CellType::String, std::u16string(u"5"),
       [](const DataRow& r) { return CellValue(r.Get<ByteArray>(0)); }, std::nullopt},
      {"Int32 as DateTime", CellType::Int32, std::int32_t{5},
       [](const DataRow& r) { return CellValue(r.Get<DateTime>(0)); }, std::nullopt},
      {"String as view", CellType::String, std::u16string(u"abc"),
       [](const DataRow& r) { return CellValue(std::u16string(r.Get<std::u16string_view>(0))); },
       std::u16string(u"abc")},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.what);
    DataTable table;
    table.Columns().Add(u"C", c.column);
    DataRow row = table.NewRow();
    // Passes a CellValue, so the alternative held at run time decides how the cell is set, not the
    // static type of the argument.
    row.Set(0, c.stored);
    if (c.read) {
      EXPECT_TRUE(SameCell(c.get(row), *c.read));
    } else {
      // The value was stored without an error just above, so the exception can only come from the
      // read.
      EXPECT_THROW(c.get(row), InvalidCastException);
    }
  }
}

// Both faults are present at once in the first two reads, and the type has to win. Otherwise a
// wrong getter would look like missing data until the first row with a value came along.
TEST(GetTypeRules, AWrongTypeIsReportedBeforeANullCell) {
  DataTable table;
  // No type is given, so this is a String column.
  table.Columns().Add(u"S");
  table.Columns().Add(u"I", CellType::Int32);
  // No cell is set: each read below meets a null cell, and only the type asked for decides which
  // exception comes.
  const DataRow row = table.NewRow();
  EXPECT_THROW(row.Get<std::int32_t>(0), InvalidCastException);
  EXPECT_THROW(row.Get<bool>(1), InvalidCastException);
  // Reading Int32 as double is an allowed conversion, so the type check passes and the null is
  // what gets reported.
  EXPECT_THROW(row.Get<double>(1), NullValueException);
  EXPECT_THROW(row.Get<std::u16string>(0), NullValueException);
}

}  // namespace
}  // namespace ORVELNetLib
