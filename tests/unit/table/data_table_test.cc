// The table model: columns, rows, null cells, storage and copies.

#include "orvelnet/table/data_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ORVELNetLib {
namespace {

using namespace std::string_literals;

// Each name is checked in both directions and through a DataColumn, whose constructor must give
// the type and name the free functions give.
TEST(TypeNames, EveryTypeRoundTripsByItsNameAndOthersAreRefused) {
  const std::vector<std::pair<CellType, std::u16string>> names = {
      {CellType::Boolean, u"System.Boolean"},  {CellType::Byte, u"System.Byte"},
      {CellType::Int16, u"System.Int16"},      {CellType::Int32, u"System.Int32"},
      {CellType::Single, u"System.Single"},    {CellType::Double, u"System.Double"},
      {CellType::String, u"System.String"},    {CellType::ByteArray, u"System.Byte[]"},
      {CellType::DateTime, u"System.DateTime"}};
  for (const auto& [type, name] : names) {
    EXPECT_EQ(TypeName(type), name);
    EXPECT_EQ(TypeFromName(name), type);
    DataColumn column(u"C", name);
    EXPECT_EQ(column.Type(), type);
    EXPECT_EQ(column.DataType(), name);
  }
  // Matching is exact: the list has a name in the wrong case, a name outside the nine, an empty
  // one, one without its prefix and one with a trailing space.
  for (const std::u16string bad :
       {u"system.int32", u"System.Int64", u"", u"Int32", u"System.Byte[] "}) {
    EXPECT_EQ(TypeFromName(bad), std::nullopt);
    EXPECT_THROW(DataColumn(u"C", bad), InvalidCastException);
    // Built with a valid type first, so that a setter which stored anything before throwing would
    // show up as a changed Type().
    DataColumn column(u"C", CellType::Int32);
    EXPECT_THROW(column.SetDataType(bad), InvalidCastException);
    EXPECT_EQ(column.Type(), CellType::Int32) << "a refused type name changes nothing";
  }
  // With no type given, a column holds text; the named constructor must agree with the exported
  // default name.
  EXPECT_EQ(DataColumn().DataType(), u"System.String");
  EXPECT_EQ(DataColumn(u"X").DataType(), kDefaultTypeName);
}

// Covers the three ways to add a column (name and type, name and type name, ready column) and both
// subscripts, by position and by name.
TEST(Columns, KeepOrderAndAreFoundByExactName) {
  DataTable table(u"T");
  table.Columns().Add(u"ID", CellType::Int32);
  table.Columns().Add(u"id", u"System.Double");  // a different name: case counts
  table.Columns().Add(DataColumn(u"Name"));
  ASSERT_EQ(table.Columns().Count(), 3);
  EXPECT_EQ(table.Columns()[0].ColumnName(), u"ID");
  EXPECT_EQ(table.Columns()[1].Type(), CellType::Double);
  EXPECT_EQ(table.Columns()[u"Name"].Type(), CellType::String);
  // IndexOf answers -1 for a name that is absent, while the subscript throws, so callers that
  // merely probe should use IndexOf or Contains.
  EXPECT_EQ(table.Columns().IndexOf(u"id"), 1);
  EXPECT_EQ(table.Columns().IndexOf(u"Id"), -1);
  EXPECT_FALSE(table.Columns().Contains(u"NAME"));
  // With three columns the valid positions are 0 to 2; 3 is the first one past the end.
  EXPECT_THROW(table.Columns()[3], IndexOutOfRangeException);
  EXPECT_THROW(table.Columns()[-1], IndexOutOfRangeException);
  EXPECT_THROW(table.Columns()[u"missing"], IndexOutOfRangeException);

  // Iterating must visit the columns in the order they were added, the same order the positions
  // give.
  std::vector<std::u16string> seen;
  for (const DataColumn& column : table.Columns()) seen.push_back(column.ColumnName());
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"ID", u"id", u"Name"}));
}

// The duplicate check has to come before any storage is touched: a half-added column would shift
// the next one and damage rows that already exist.
TEST(Columns, DuplicateNameIsRefusedAndLeavesTheTableAsItWas) {
  DataTable table;
  table.Columns().Add(u"A", CellType::Int32);
  DataRow row = table.NewRow();
  row.Set(0, 7);
  EXPECT_THROW(table.Columns().Add(u"A", CellType::String), DuplicateNameException);
  // The same name is refused even with the same type, so adding a column again is never a silent
  // no-op.
  EXPECT_THROW(table.Columns().Add(DataColumn(u"A", CellType::Int32)), DuplicateNameException);
  ASSERT_EQ(table.Columns().Count(), 1);
  EXPECT_EQ(row.Get<std::int32_t>(0), 7);
  // The table still works after the refusal: the next column lands at 1.
  table.Columns().Add(u"B", CellType::Boolean);
  // The row handle was taken when the table had one column, yet it reaches column 1, so a handle
  // must look at the table's present columns.
  row.Set(1, true);
  EXPECT_TRUE(row.Get<bool>(u"B"));
  // Empty names are names like any other.
  table.Columns().Add(u"");
  EXPECT_THROW(table.Columns().Add(u""), DuplicateNameException);
}

// `prefix` followed by the digits of `n`.
std::u16string Numbered(std::u16string prefix, std::size_t n) {
  // Decimal digits are ASCII and widen one for one to UTF-16 units: Numbered(u"F", 15) is u"F15".
  for (const char digit : std::to_string(n)) prefix += static_cast<char16_t>(digit);
  return prefix;
}

// Which names are one name: the same UTF-16 units, case and all, whether
// the table finds a name by scanning its few columns or through the index
// it keeps once it has many.
TEST(Columns, NamesAreOneNameOnlyUnitForUnitWithFewColumnsAndWithMany) {
  // `same` tells whether adding `added` after `existing` must be refused as a duplicate.
  struct NameCase {
    const char* label;
    std::u16string existing;
    std::u16string added;
    bool same;
  };
  // The `s` suffix keeps the NUL inside a name; a plain literal would end at it, turning A-NUL-B
  // into A. The last case shares its first unit: U+1F600 is D83D DE00 and U+1F601 is D83D DE01, so
  // comparing must go on to the second unit of the pair.
  const NameCase cases[] = {
      {"Same", u"VAL", u"VAL", true},
      {"Empty", u"", u"", true},
      {"OtherCase", u"VAL", u"val", false},
      {"TrailingSpace", u"VAL", u"VAL ", false},
      {"LeadingSpace", u"VAL", u" VAL", false},
      {"Prefix", u"VALUE", u"VAL", false},
      {"NulInside", u"A\0B"s, u"A", false},
      {"SameNulInside", u"A\0B"s, u"A\0B"s, true},
      {"ComposedAndDecomposed", u"\u00E9", u"e\u0301", false},
      {"FullWidth", u"A", u"\uFF21", false},
      {"SameSurrogatePair", u"\U0001F600", u"\U0001F600", true},
      {"OtherLowSurrogate", u"\U0001F600", u"\U0001F601", false},
  };
  // Fillers put the table below, at and beyond the point where it starts
  // to keep an index, before the name and after it.
  for (const std::size_t fillers : {0u, 15u, 16u, 17u, 300u}) {
    for (const NameCase& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", fillers " + std::to_string(fillers));
      DataTable table;
      // Filler names start with F or G and no case name does, so the sole possible clash is
      // between the two names of the case.
      for (std::size_t i = 0; i < fillers; ++i) table.Columns().Add(Numbered(u"F", i));
      table.Columns().Add(c.existing);
      for (std::size_t i = 0; i < fillers; ++i) table.Columns().Add(Numbered(u"G", i));
      // Positions count from 0, so the name added after the first fillers has their number as its
      // index. With 16 fillers it is 16, the second fillers take 17 to 32, and an accepted second
      // name lands at 33.
      const int existing = static_cast<int>(fillers);
      ASSERT_EQ(table.Columns().IndexOf(c.existing), existing);
      if (c.same) {
        EXPECT_THROW(table.Columns().Add(c.added, CellType::Int32), DuplicateNameException);
        // The refused column must not be counted: both sets of fillers and the one name remain.
        EXPECT_EQ(table.Columns().Count(), 2 * existing + 1);
        EXPECT_EQ(table.Columns().IndexOf(c.added), existing);
      } else {
        // Looked up before it is added, since a loose comparison would find the other name here.
        EXPECT_EQ(table.Columns().IndexOf(c.added), -1);
        table.Columns().Add(c.added, CellType::Int32);
        EXPECT_EQ(table.Columns().IndexOf(c.added), 2 * existing + 1);
        EXPECT_EQ(table.Columns()[c.added].Type(), CellType::Int32);
        // Adding a near twin must not redirect the lookup of the earlier name.
        EXPECT_EQ(table.Columns().IndexOf(c.existing), existing);
      }
    }
  }
}

// A copy finds every name where the original does; a moved-from table has
// no names left, so each can be added again.
TEST(Columns, CopiesAndMovesOfAWideTableFindEveryName) {
  DataTable wide(u"W");
  // A hundred columns is well past the 15 to 17 fillers that surround the start of the index
  // above, so copying and moving must deal with the index as well as the columns.
  for (int i = 0; i < 100; ++i) wide.Columns().Add(Numbered(u"C", i));
  DataTable copy(wide);
  DataTable assigned;
  assigned = wide;
  // The move comes last because both copies need `wide` intact.
  DataTable moved(std::move(wide));
  for (const DataTable* table : {&copy, &assigned, &moved}) {
    // Steps of seven sample fifteen names, from C0 to C98, across the whole width.
    for (int i = 0; i < 100; i += 7) {
      EXPECT_EQ(table->Columns().IndexOf(Numbered(u"C", i)), i);
    }
    EXPECT_EQ(table->Columns().IndexOf(u"C100"), -1);
  }
  // The duplicate check of a copy must know the copied names too; C99 is one the sampling loop
  // skipped.
  EXPECT_THROW(copy.Columns().Add(u"C99"), DuplicateNameException);
  EXPECT_EQ(wide.Columns().IndexOf(u"C5"),
            -1);  // NOLINT(bugprone-use-after-move): moved-from is empty
  // The name must land at 0, not 100: neither old columns nor stale index entries may survive the
  // move.
  wide.Columns().Add(u"C5");
  EXPECT_EQ(wide.Columns().IndexOf(u"C5"), 0);
}

// The relations are checked at compile time: a handler for DataTableError catches all four
// specific errors, and one for std::runtime_error catches them as well.
TEST(Columns, ErrorsShareOneRoot) {
  static_assert(std::is_base_of_v<std::runtime_error, DataTableError>);
  static_assert(std::is_base_of_v<DataTableError, DuplicateNameException>);
  static_assert(std::is_base_of_v<DataTableError, InvalidCastException>);
  static_assert(std::is_base_of_v<DataTableError, NullValueException>);
  static_assert(std::is_base_of_v<DataTableError, IndexOutOfRangeException>);
  DataTable table;
  table.Columns().Add(u"\u0418\u043c\u044f");
  // Written as try and catch because the message itself is examined; FAIL() leaves the test if the
  // second add does not throw.
  try {
    table.Columns().Add(u"\u0418\u043c\u044f");
    FAIL() << "no exception";
  } catch (const DataTableError& error) {
    // The message names the column, written as UTF-8.
    EXPECT_NE(std::string(error.what()).find("\xD0\x98\xD0\xBC\xD1\x8F"), std::string::npos)
        << error.what();
  }
}

// One column of every type, for the tests that need them all.
class AllTypesTable : public ::testing::Test {
 protected:
  // The enumerators serve as column positions, so their order must match the list of types in the
  // constructor. A new type has to go into both at the same place.
  enum Column { kBool, kByte, kInt16, kInt32, kSingle, kDouble, kString, kBytes, kDate };

  // Each column is named after its type, which lets tests look it up by a name such as
  // u"System.DateTime".
  AllTypesTable() : table(u"All") {
    for (CellType type :
         {CellType::Boolean, CellType::Byte, CellType::Int16, CellType::Int32, CellType::Single,
          CellType::Double, CellType::String, CellType::ByteArray, CellType::DateTime}) {
      table.Columns().Add(std::u16string(TypeName(type)), type);
    }
  }

  // Fills row `i` with values derived from i; every third row leaves the
  // text and the bytes null.
  void Fill(DataRow row, int i) {
    // Fill and ExpectFilled use the same formulas and must be changed together.
    row.Set(kBool, i % 2 == 0);
    row.Set(kByte, static_cast<std::uint8_t>(i % 256));
    // Negative values show whether the sign survives storage.
    row.Set(kInt16, static_cast<std::int16_t>(-i));
    row.Set(kInt32, i * 1000);
    // Quarters are exact in binary. The thirds below are not, but ExpectFilled repeats the same
    // division, so exact comparison holds for both.
    row.Set(kSingle, static_cast<float>(i) / 4);
    row.Set(kDouble, i / 3.0);
    // A row with i divisible by 3 is not cleared here: its text and bytes are null just because
    // they were never set. Refilling a row that had them would leave the old values in place.
    if (i % 3 != 0) {
      row.Set(kString, Text(i));
      row.Set(kBytes, Bytes(i));
    }
    row.Set(kDate, DateTime(DateTime::kUnixEpochTicks + i * DateTime::kTicksPerSecond));
  }

  // Needs the same `i` the row was filled with; the value is recomputed from it, and nothing is
  // remembered between the two calls.
  void ExpectFilled(DataRow row, int i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(row.Get<bool>(kBool), i % 2 == 0);
    EXPECT_EQ(row.Get<std::uint8_t>(kByte), i % 256);
    EXPECT_EQ(row.Get<std::int16_t>(kInt16), -i);
    EXPECT_EQ(row.Get<std::int32_t>(kInt32), i * 1000);
    EXPECT_EQ(row.Get<float>(kSingle), static_cast<float>(i) / 4);
    EXPECT_EQ(row.Get<double>(kDouble), i / 3.0);
    // Reading these two cells in a row divisible by 3 would throw NullValueException, so nullness
    // is checked instead.
    if (i % 3 != 0) {
      EXPECT_EQ(row.Get<std::u16string>(kString), Text(i));
      EXPECT_EQ(row.Get<ByteArray>(kBytes), Bytes(i));
    } else {
      EXPECT_TRUE(row.IsNull(kString));
      EXPECT_TRUE(row.IsNull(kBytes));
    }
    EXPECT_EQ(row.Get<DateTime>(kDate).Ticks(),
              DateTime::kUnixEpochTicks + i * DateTime::kTicksPerSecond);
  }

  static std::u16string Text(int i) {
    // Letters outside ASCII make a narrowing to single bytes visible; the number at the end makes
    // each row's text its own.
    std::u16string text = u"\u0442\u0435\u043a\u0441\u0442-";  // not ASCII
    for (char c : std::to_string(i)) text.push_back(static_cast<char16_t>(c));
    return text;
  }
  static ByteArray Bytes(int i) {
    // The zero bytes catch code that takes a zero for the end. The low and high byte of i are
    // stored apart: Bytes(300) is {0, 44, 0, 1}.
    return ByteArray{0, static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(i >> 8)};
  }

  // GoogleTest builds a new fixture object for each test, so every test starts with nine columns
  // and no rows.
  DataTable table;
};

TEST_F(AllTypesTable, NewRowIsAllNullAndEveryGetterSaysSo) {
  DataRow row = table.NewRow();
  EXPECT_EQ(table.Rows().Count(), 1u);
  EXPECT_EQ(row.Index(), 0u);
  for (int column = 0; column < table.Columns().Count(); ++column) {
    SCOPED_TRACE(column);
    EXPECT_TRUE(row.IsNull(column));
    // A null cell read as a variant holds std::monostate, so Value does not throw where Get does.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(row.Value(column)));
  }
  EXPECT_THROW(row.Get<bool>(kBool), NullValueException);
  EXPECT_THROW(row.Get<std::int32_t>(kInt32), NullValueException);
  // The type asked for differs from the column's, and the error is still the one for a null cell.
  EXPECT_THROW(row.Get<double>(kInt32), NullValueException);
  EXPECT_THROW(row.Get<std::u16string_view>(kString), NullValueException);
  EXPECT_THROW(row.Get<std::span<const std::uint8_t>>(kBytes), NullValueException);
  EXPECT_THROW(row.Get<DateTime>(u"System.DateTime"), NullValueException);
  // The way to read a cell that may be null without an exception.
  EXPECT_EQ(row.TryGet<std::int32_t>(kInt32), std::nullopt);
}

// A thousand rows pass 255, so the byte column wraps (row 256 holds 0) and the high byte in
// Bytes(i) becomes nonzero.
TEST_F(AllTypesTable, ManyRowsReadBackWhatWasSet) {
  constexpr int kRows = 1000;
  table.Reserve(kRows);
  for (int i = 0; i < kRows; ++i) Fill(table.NewRow(), i);
  ASSERT_EQ(table.Rows().Count(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) ExpectFilled(table.Rows()[static_cast<std::size_t>(i)], i);
  // The last valid row is 999.
  EXPECT_THROW(table.Rows()[kRows], IndexOutOfRangeException);
}

// Null and empty are two states of a cell for both texts and byte arrays, and each way of setting
// one has to keep them apart.
TEST_F(AllTypesTable, NullIsNotTheEmptyText) {
  DataRow row = table.NewRow();
  row.Set(kString, u"");
  row.Set(kBytes, ByteArray{});
  EXPECT_FALSE(row.IsNull(kString));
  EXPECT_EQ(row.Get<std::u16string>(kString), u"");
  EXPECT_FALSE(row.IsNull(kBytes));
  EXPECT_TRUE(row.Get<ByteArray>(kBytes).empty());
  row.SetNull(kString);
  EXPECT_TRUE(row.IsNull(kString));
  // A null character pointer makes the cell null, and must not be read as a string.
  row.Set(kString, static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(row.IsNull(kString));
  // A CellValue that holds an empty string stores an empty text; a default one, below, holds
  // nothing and makes the cell null.
  row.Set(kString, CellValue(std::u16string()));
  EXPECT_FALSE(row.IsNull(kString));
  row.Set(kString, CellValue());
  EXPECT_TRUE(row.IsNull(kString));
}

TEST_F(AllTypesTable, ByteArraysKeepZeroBytesAndTextsKeepInnerNul) {
  DataRow row = table.NewRow();
  // Zeros at both ends and around the 1 show that the stored length counts, not the content.
  const ByteArray zeros = {0, 0, 1, 0, 0};
  row.Set(kBytes, zeros);
  EXPECT_EQ(row.Get<ByteArray>(kBytes), zeros);
  EXPECT_EQ(row.Get<std::span<const std::uint8_t>>(kBytes).size(), 5u);
  // The explicit length 3 keeps what follows the NUL; without it the string would be just u"a".
  const std::u16string withNul(u"a\0b", 3);
  row.Set(kString, withNul);
  EXPECT_EQ(row.Get<std::u16string>(kString), withNul);
}

// Texts and byte arrays vary in length, so a cell is set to a longer value and then a shorter one,
// while the neighbour is read to show that nothing ran over it or moved it.
TEST_F(AllTypesTable, CellsSetAgainReadTheirNewValue) {
  DataRow first = table.NewRow();
  DataRow second = table.NewRow();
  first.Set(kString, u"short");
  second.Set(kString, u"neighbour");
  first.Set(kString, u"a much longer text than before");
  EXPECT_EQ(first.Get<std::u16string>(kString), u"a much longer text than before");
  first.Set(kString, u"tiny");
  EXPECT_EQ(first.Get<std::u16string>(kString), u"tiny");
  EXPECT_EQ(second.Get<std::u16string>(kString), u"neighbour");

  first.Set(kBytes, ByteArray{1, 2});
  second.Set(kBytes, ByteArray{9});
  first.Set(kBytes, ByteArray{3, 4, 5, 6});
  first.Set(kBytes, ByteArray{7});
  EXPECT_EQ(first.Get<ByteArray>(kBytes), ByteArray{7});
  EXPECT_EQ(second.Get<ByteArray>(kBytes), ByteArray{9});

  first.Set(kInt32, 1);
  first.Set(kInt32, 2);
  EXPECT_EQ(first.Get<std::int32_t>(kInt32), 2);
}

// A writer that fills a new table in one pass opens a fixed-width column's
// slots, writes them straight and leaves some null; texts and byte arrays
// have no slots and are filled by the usual calls. The table then reads,
// copies and takes further sets like any other.
TEST_F(AllTypesTable, OpenedSlotsReadWhatWasWrittenAndTheRestNull) {
  constexpr int kRows = 7;
  std::vector<ColumnWriter> writers;
  std::vector<void*> slots;
  // Slots are opened for all seven rows before a single row exists; the rows are then added one at
  // a time in the loop below.
  for (int column = 0; column < table.Columns().Count(); ++column) {
    writers.push_back(table.Writer(column));
    slots.push_back(writers.back().OpenSlots(kRows));
    SCOPED_TRACE(column);
    // Exactly the two variable-length columns must answer with a null pointer, so a caller has to
    // test for it before writing.
    EXPECT_EQ(slots.back() == nullptr, column == kString || column == kBytes);
  }
  for (int i = 0; i < kRows; ++i) {
    // A slot is addressed by the row's index, so the array offset and the row handle mean the same
    // cell.
    const auto row = static_cast<std::size_t>(table.NewRow().Index());
    // Boolean slots are one byte each, written as 0 or 1.
    static_cast<std::uint8_t*>(slots[kBool])[row] = i % 2 == 0 ? 1 : 0;
    static_cast<std::uint8_t*>(slots[kByte])[row] = static_cast<std::uint8_t>(i % 256);
    static_cast<std::int16_t*>(slots[kInt16])[row] = static_cast<std::int16_t>(-i);
    static_cast<std::int32_t*>(slots[kInt32])[row] = i * 1000;
    static_cast<float*>(slots[kSingle])[row] = static_cast<float>(i) / 4;
    static_cast<double*>(slots[kDouble])[row] = i / 3.0;
    static_cast<DateTime*>(slots[kDate])[row] =
        DateTime(DateTime::kUnixEpochTicks + i * DateTime::kTicksPerSecond);
    if (i % 3 != 0) {
      table.Rows()[row].Set(kString, Text(i));
      table.Rows()[row].Set(kBytes, Bytes(i));
    }
    // Row 4 has had its slots written and its text and bytes set (4 is not divisible by 3), so
    // LeaveNull must win over values already there, in the columns without slots too.
    if (i == 4) {
      for (ColumnWriter& writer : writers) writer.LeaveNull(row);
    }
  }
  // A braced list holds copies, so both elements are tables copied from `table`; the original is
  // read after the loop.
  for (const DataTable& t : {table, DataTable(table)}) {
    ASSERT_EQ(t.Rows().Count(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) {
      if (i != 4) {
        ExpectFilled(t.Rows()[static_cast<std::size_t>(i)], i);
        continue;
      }
      for (int column = 0; column < t.Columns().Count(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(t.Rows()[4].IsNull(column));
      }
    }
  }
  // Setting one cell of the null row must clear the null of that cell alone; the double beside it
  // stays null.
  table.Rows()[4].Set(kInt32, 5);
  EXPECT_EQ(table.Rows()[4].Get<std::int32_t>(kInt32), 5);
  EXPECT_TRUE(table.Rows()[4].IsNull(kDouble));
  ExpectFilled(table.Rows()[5], 5);
}

TEST_F(AllTypesTable, ValuesFromTheSameColumnCanBeSetIntoIt) {
  // The source lies in the buffer the setter appends to; a reallocation
  // must not pull it away mid-copy.
  DataRow source = table.NewRow();
  // The text is 103 units long, and fifty copies of it add 5150 more, enough to make a growing
  // buffer move.
  source.Set(kString, std::u16string(100, u'x') + u"end");
  source.Set(kBytes, ByteArray(100, 0xAB));
  for (int i = 0; i < 50; ++i) {
    DataRow row = table.NewRow();
    // The view is fetched anew on each turn, because the preceding set may have moved the buffer
    // it would point into.
    row.Set(kString, source.Get<std::u16string_view>(kString));
    row.Set(kBytes, source.Get<std::span<const std::uint8_t>>(kBytes));
  }
  // A cell set from a part of itself.
  source.Set(kString, source.Get<std::u16string_view>(kString).substr(97));
  // Offset 97 of the 103 units leaves six: the last three x's and "end".
  EXPECT_EQ(source.Get<std::u16string>(kString), u"xxxend");
  DataRow last = table.Rows()[table.Rows().Count() - 1];
  EXPECT_EQ(last.Get<std::u16string>(kString), std::u16string(100, u'x') + u"end");
  EXPECT_EQ(last.Get<ByteArray>(kBytes), ByteArray(100, 0xAB));
}

// Row 9 is filled first, then 6, 3 and 0, so the first value stored has nine unset rows below it
// and later ones go in beneath values already there.
TEST_F(AllTypesTable, CellsCanBeSetInAnyRowOrder) {
  std::vector<DataRow> rows;
  for (int i = 0; i < 10; ++i) rows.push_back(table.NewRow());
  for (int i = 9; i >= 0; i -= 3) Fill(rows[static_cast<std::size_t>(i)], i);
  for (int i = 0; i < 10; ++i) {
    // Picks the same rows as the filling loop: 9, 6, 3 and 0.
    if ((9 - i) % 3 == 0) {
      ExpectFilled(rows[static_cast<std::size_t>(i)], i);
    } else {
      for (int column = 0; column < table.Columns().Count(); ++column) {
        EXPECT_TRUE(rows[static_cast<std::size_t>(i)].IsNull(column)) << i << "," << column;
      }
    }
  }
}

TEST_F(AllTypesTable, NullsAmongValuesKeepLaterRowsInPlace) {
  // A null below the last value starts the column's null mask; the rows
  // appended after it must still land in their own places.
  for (int i = 0; i < 10; ++i) Fill(table.NewRow(), i);
  for (int column = 0; column < table.Columns().Count(); ++column) {
    table.Rows()[3].SetNull(column);
  }
  for (int i = 10; i < 20; ++i) Fill(table.NewRow(), i);
  for (int i = 0; i < 20; ++i) {
    if (i == 3) continue;
    ExpectFilled(table.Rows()[static_cast<std::size_t>(i)], i);
  }
  for (int column = 0; column < table.Columns().Count(); ++column) {
    EXPECT_TRUE(table.Rows()[3].IsNull(column)) << column;
  }
  // Setting values again must lift the nulls. Since 3 is divisible by 3, Fill skips the text and
  // bytes, which stay null from the SetNull above, as ExpectFilled wants.
  Fill(table.Rows()[3], 3);
  ExpectFilled(table.Rows()[3], 3);
  // Copied after nulls were both made and lifted, so the mask has to travel with the values.
  const DataTable copy(table);
  for (int i = 0; i < 20; ++i) ExpectFilled(copy.Rows()[static_cast<std::size_t>(i)], i);
}

TEST_F(AllTypesTable, ColumnAddedAfterRowsGivesThemNullCells) {
  for (int i = 0; i < 5; ++i) Fill(table.NewRow(), i);
  table.Columns().Add(u"Late", CellType::Int32);
  table.Columns().Add(u"LateText");
  // The nine original columns take 0 to 8, so this is 9 and u"LateText" is 10.
  const int late = table.Columns().IndexOf(u"Late");
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(table.Rows()[i].IsNull(late));
    EXPECT_TRUE(table.Rows()[i].IsNull(u"LateText"));
  }
  // Written to the middle of a column that has stored nothing yet; row 4 after it must still read
  // as null.
  table.Rows()[3].Set(late, 33);
  DataRow fresh = table.NewRow();
  fresh.Set(late + 1, u"new");
  EXPECT_EQ(table.Rows()[3].Get<std::int32_t>(u"Late"), 33);
  EXPECT_TRUE(table.Rows()[4].IsNull(late));
  EXPECT_TRUE(fresh.IsNull(late));
  EXPECT_EQ(fresh.Get<std::u16string>(late + 1), u"new");
  for (int i = 0; i < 5; ++i) ExpectFilled(table.Rows()[static_cast<std::size_t>(i)], i);
}

TEST_F(AllTypesTable, CopyIsIndependentOfItsSource) {
  for (int i = 0; i < 20; ++i) Fill(table.NewRow(), i);
  // Leave unused places in the text buffer, which the copy drops.
  table.Rows()[1].Set(kString, std::u16string(500, u'q'));
  // Going back to the short text restores what ExpectFilled expects of row 1, while the room taken
  // by the long one remains.
  table.Rows()[1].Set(kString, Text(1));

  DataTable copy(table);
  EXPECT_LT(copy.MemoryUsage(), table.MemoryUsage());
  // Cells, columns and rows of the source all change after the copy, and none of it may reach the
  // copy.
  table.Rows()[2].Set(kString, u"changed");
  table.Rows()[2].Set(kInt32, -1);
  table.Columns().Add(u"Extra");
  table.NewRow();

  EXPECT_EQ(copy.TableName(), u"All");
  EXPECT_EQ(copy.Columns().Count(), 9);
  ASSERT_EQ(copy.Rows().Count(), 20u);
  for (int i = 0; i < 20; ++i) ExpectFilled(copy.Rows()[static_cast<std::size_t>(i)], i);
  // And the other way round.
  copy.Rows()[5].Set(kDouble, 0.5);
  EXPECT_EQ(table.Rows()[5].Get<double>(kDouble), 5 / 3.0);

  // The target has a name, a column and a row of its own, which assignment must replace, not add
  // to.
  DataTable assigned(u"other");
  assigned.Columns().Add(u"x");
  assigned.NewRow();
  assigned = copy;
  EXPECT_EQ(assigned.TableName(), u"All");
  ASSERT_EQ(assigned.Rows().Count(), 20u);
  ExpectFilled(assigned.Rows()[7], 7);
}

TEST_F(AllTypesTable, MoveKeepsTheStorageAndEmptiesTheSource) {
  for (int i = 0; i < 10; ++i) Fill(table.NewRow(), i);
  // The address of row 1's characters is kept (row 0 has a null text). Finding the same address
  // after a move shows that the buffer changed hands without being copied.
  const char16_t* text = table.Rows()[1].Get<std::u16string_view>(kString).data();
  DataTable moved(std::move(table));
  EXPECT_EQ(moved.Rows()[1].Get<std::u16string_view>(kString).data(), text);
  ExpectFilled(moved.Rows()[4], 4);
  // Ten rows came over and this adds the eleventh, at index 10, which is read again after the move
  // assignment.
  moved.NewRow().Set(kInt32, 5);  // the moved table's collections are its own
  EXPECT_EQ(moved.Rows().Count(), 11u);
  EXPECT_EQ(moved.Columns().Count(), 9);

  DataTable target;
  target = std::move(moved);
  EXPECT_EQ(target.Rows()[1].Get<std::u16string_view>(kString).data(), text);
  EXPECT_EQ(target.Rows()[10].Get<std::int32_t>(kInt32), 5);
  EXPECT_EQ(moved.Rows().Count(), 0u);  // NOLINT(bugprone-use-after-move): stated state
  EXPECT_EQ(moved.Columns().Count(), 0);
}

TEST_F(AllTypesTable, ReaderSeesWhatGetSees) {
  for (int i = 0; i < 30; ++i) Fill(table.NewRow(), i);
  EXPECT_FALSE(table.Reader(kInt32).HasNulls());
  EXPECT_TRUE(table.Reader(kString).HasNulls());  // every third text is null
  table.NewRow();                                 // a last row with every cell null, never stored
  EXPECT_TRUE(table.Reader(kInt32).HasNulls());
  // Thirty filled rows and the null one. The readers below are taken after the last row was added,
  // so they cover all 31.
  const std::size_t rows = table.Rows().Count();
  const ColumnReader bools = table.Reader(kBool);
  const ColumnReader bytes = table.Reader(kByte);
  const ColumnReader int16s = table.Reader(kInt16);
  const ColumnReader int32s = table.Reader(kInt32);
  const ColumnReader singles = table.Reader(kSingle);
  const ColumnReader doubles = table.Reader(kDouble);
  const ColumnReader texts = table.Reader(kString);
  const ColumnReader blobs = table.Reader(kBytes);
  const ColumnReader dates = table.Reader(kDate);
  EXPECT_EQ(texts.Type(), CellType::String);
  EXPECT_EQ(texts.RowCount(), rows);
  for (std::size_t r = 0; r < rows; ++r) {
    SCOPED_TRACE(r);
    const DataRow row = table.Rows()[r];
    for (int column = 0; column < table.Columns().Count(); ++column) {
      EXPECT_EQ(table.Reader(column).IsNull(r), row.IsNull(column)) << column;
    }
    // Fill always sets the int, so it is null just in the last row, where there is nothing more to
    // compare.
    if (row.IsNull(kInt32)) continue;
    EXPECT_EQ(bools.Get<bool>(r), row.Get<bool>(kBool));
    EXPECT_EQ(bytes.Get<std::uint8_t>(r), row.Get<std::uint8_t>(kByte));
    EXPECT_EQ(int16s.Get<std::int16_t>(r), row.Get<std::int16_t>(kInt16));
    EXPECT_EQ(int32s.Get<std::int32_t>(r), row.Get<std::int32_t>(kInt32));
    EXPECT_EQ(singles.Get<float>(r), row.Get<float>(kSingle));
    EXPECT_EQ(doubles.Get<double>(r), row.Get<double>(kDouble));
    EXPECT_EQ(dates.Get<DateTime>(r), row.Get<DateTime>(kDate));
    // One test guards both reads because Fill sets the text and the bytes together or not at all.
    if (!row.IsNull(kString)) {
      EXPECT_EQ(texts.Get<std::u16string_view>(r), row.Get<std::u16string_view>(kString));
      const auto span = blobs.Get<std::span<const std::uint8_t>>(r);
      EXPECT_EQ(ByteArray(span.begin(), span.end()), row.Get<ByteArray>(kBytes));
    }
  }
  EXPECT_THROW(table.Reader(9), IndexOutOfRangeException);
  EXPECT_THROW(table.Reader(-1), IndexOutOfRangeException);
}

TEST_F(AllTypesTable, ValueAndCellValueRoundTripEveryType) {
  DataRow source = table.NewRow();
  // 7 is not divisible by 3, so every column has a value to carry through the variant.
  Fill(source, 7);
  DataRow target = table.NewRow();
  for (int column = 0; column < table.Columns().Count(); ++column) {
    target.Set(column, source.Value(column));
  }
  ExpectFilled(target, 7);
  EXPECT_EQ(std::get<std::u16string>(source.Value(u"System.String")), Text(7));
  EXPECT_EQ(std::get<std::int16_t>(source.Value(kInt16)), -7);
}

TEST_F(AllTypesTable, BadIndexesAreRefused) {
  DataRow row = table.NewRow();
  // Columns run from 0 to 8, so 9 and -1 lie just outside on either side.
  EXPECT_THROW(row.Set(9, 1), IndexOutOfRangeException);
  EXPECT_THROW(row.Set(-1, 1), IndexOutOfRangeException);
  EXPECT_THROW(row.IsNull(100), IndexOutOfRangeException);
  EXPECT_THROW(row.Get<std::int32_t>(u"nope"), IndexOutOfRangeException);
  EXPECT_THROW(row.IsNull(u"nope"), IndexOutOfRangeException);
  // A handle to a row its table no longer holds.
  DataRow stale = table.NewRow();
  // The handle still refers to the same table object, which now has neither columns nor rows, so
  // the set has to check its bounds against the present contents.
  table = DataTable(u"small");
  EXPECT_THROW(stale.Set(0, true), IndexOutOfRangeException);
}

TEST(WideTables, ThreeHundredColumnsKeepTheirCells) {
  DataTable table;
  constexpr int kColumns = 300;
  for (int c = 0; c < kColumns; ++c) {
    // The last digit of c is written as a character and the rest as a count of x's, which keeps
    // all 300 names distinct: 123 gives C3 followed by twelve x's.
    table.Columns().Add(u"C" + std::u16string(1, static_cast<char16_t>(u'0' + c % 10)) +
                            std::u16string(static_cast<std::size_t>(c / 10), u'x'),
                        c % 2 == 0 ? CellType::Int32 : CellType::String);
  }
  ASSERT_EQ(table.Columns().Count(), kColumns);
  for (int r = 0; r < 3; ++r) {
    DataRow row = table.NewRow();
    for (int c = 0; c < kColumns; ++c) {
      if (c % 2 == 0) {
        // Since c stays below 1000, every int in the table is different: row 2, column 124 holds
        // 2124. A mixed-up row or column would show.
        row.Set(c, r * 1000 + c);
      } else {
        // Lengths run from 0 to 6, so some cells, such as column 7, hold an empty text that must
        // not read back as null.
        row.Set(c, std::u16string(static_cast<std::size_t>(c % 7), u'a'));
      }
    }
  }
  for (std::size_t r = 0; r < 3; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      SCOPED_TRACE(c);
      if (c % 2 == 0) {
        EXPECT_EQ(table.Rows()[r].Get<std::int32_t>(c), static_cast<int>(r) * 1000 + c);
      } else {
        EXPECT_EQ(table.Rows()[r].Get<std::u16string>(c),
                  std::u16string(static_cast<std::size_t>(c % 7), u'a'));
      }
    }
  }
}

TEST(Storage, ReserveMakesRoomForNumericRowsAndMemoryCountsIt) {
  DataTable table;
  table.Columns().Add(u"I", CellType::Int32);
  table.Columns().Add(u"D", CellType::Double);
  // Taken with the columns in place, so the differences below count room for cells and not the
  // columns themselves.
  const std::size_t empty = table.MemoryUsage();
  table.Reserve(1000);
  const std::size_t reserved = table.MemoryUsage();
  // The values of both columns; a column without nulls needs no null mask.
  EXPECT_GE(reserved - empty, 1000u * (4 + 8));
  // The reservation is remembered by the table: a column added later gets room for 1000 rows at
  // once, here at least 2000 bytes.
  table.Columns().Add(u"Later", CellType::Int16);  // reserved as well
  const std::size_t withLater = table.MemoryUsage();
  EXPECT_GE(withLater - reserved, 1000u * 2);
  for (int i = 0; i < 1000; ++i) {
    DataRow row = table.NewRow();
    row.Set(0, i);
    row.Set(1, i * 0.5);
    row.Set(2, static_cast<std::int16_t>(i));
  }
  EXPECT_EQ(table.MemoryUsage(), withLater) << "filling reserved rows reallocates nothing";
  // Texts are counted by their buffers too.
  table.Columns().Add(u"S");
  const std::size_t beforeText = table.MemoryUsage();
  // The other 999 rows never had a text, so the growth measured comes from this one: 8000 bytes,
  // less the 16 allowed for.
  table.Rows()[999].Set(3, std::u16string(4000, u'z'));
  // (less the inline room the empty buffer already counted)
  EXPECT_GE(table.MemoryUsage() - beforeText, 4000 * sizeof(char16_t) - 16);
}

// Whether a text column may hold U+0000, by every way a text gets in: false
// only while none ever did, and kept by copies (the writer skips its look at
// each cell on false).
TEST(Storage, AColumnKnowsWhetherATextWithANulMayBeInIt) {
  const CodePage utf8 = CodePage::Named("UTF-8");
  struct NulCase {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing; those that need no
    // code page ignore it.
    void (*set)(DataRow& row, const CodePage& page);
    bool mayHoldNul;
  };
  const NulCase cases[] = {
      {"Plain", [](DataRow& r, const CodePage&) { r.Set(0, u"abc"); }, false},
      {"Empty", [](DataRow& r, const CodePage&) { r.Set(0, u""); }, false},
      {"AnsiBytes", [](DataRow& r, const CodePage& p) { r.SetAnsi(0, "abc", p); }, false},
      {"NulAtTheEnd", [](DataRow& r, const CodePage&) { r.Set(0, u"ab\0"s); }, true},
      {"NulAlone", [](DataRow& r, const CodePage&) { r.Set(0, u"\0"s); }, true},
      {"AnsiNulByte",
       [](DataRow& r, const CodePage& p) { r.SetAnsi(0, std::string_view("a\0b", 3), p); }, true},
      {"AsciiNulByte",
       [](DataRow& r, const CodePage&) {
         r.SetAnsi(0, std::string_view("a\0b", 3), CodePage::System());
       },
       true},
      // Set again without it: the column still says it may (as HasNulls does).
      {"SetAgain",
       [](DataRow& r, const CodePage&) {
         r.Set(0, u"a\0"s);
         r.Set(0, u"a");
       },
       true},
  };
  for (const NulCase& c : cases) {
    SCOPED_TRACE(c.label);
    DataTable table;
    table.Columns().Add(u"T", CellType::String);
    // A first row without a NUL makes sure the answer covers the whole column and not just its
    // first cell.
    table.NewRow().Set(0, u"first");
    DataRow row = table.NewRow();
    c.set(row, utf8);
    EXPECT_EQ(table.Reader(0).MayHoldNul(), c.mayHoldNul);
    // In the SetAgain case the copy has no NUL in its live cells and must still say true, so the
    // flag is carried over, not worked out anew.
    const DataTable copy(table);
    EXPECT_EQ(copy.Reader(0).MayHoldNul(), c.mayHoldNul);
  }
}

TEST(Storage, SetAnsiDecodesIntoTheTextColumn) {
  DataTable table;
  table.Columns().Add(u"S");
  table.Columns().Add(u"N", CellType::Int32);
  const CodePage utf8 = CodePage::Named("UTF-8");
  DataRow row = table.NewRow();
  // Plain ASCII, so the expected text does not hang on which common code page the system uses.
  row.SetAnsi(0, "plain", CodePage::System());
  EXPECT_EQ(row.Get<std::u16string>(0), u"plain");
  // Six bytes of UTF-8 become three UTF-16 units, so the stored length must be that of the decoded
  // text.
  row.SetAnsi(0, "\xD0\x9F\xD1\x80\xD0\xB8", utf8);
  EXPECT_EQ(row.Get<std::u16string>(0), u"\u041f\u0440\u0438");
  row.SetAnsi(0, std::string_view("a\0b", 3), utf8);
  EXPECT_EQ(row.Get<std::u16string>(0), std::u16string(u"a\0b", 3));
  DataRow later = table.NewRow();
  DataRow last = table.NewRow();
  last.SetAnsi(0, "", utf8);  // an empty text, not null; the row between stays null
  EXPECT_FALSE(last.IsNull(0));
  EXPECT_EQ(last.Get<std::u16string>(0), u"");
  EXPECT_TRUE(later.IsNull(0));
  // Bytes are not parsed into numbers: even "5" is refused for an int column.
  EXPECT_THROW(row.SetAnsi(1, "5", utf8), InvalidCastException);
}

}  // namespace
}  // namespace ORVELNetLib
