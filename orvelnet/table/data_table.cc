/*
 * Implements an in-memory table whose cells live in one typed store per column, while a row is
 * just a table pointer plus an index. Column descriptions and stores sit in two parallel lists, so
 * a column index addresses both, and adding, copying or moving must keep the two in step. Numbers
 * written through SetInteger and SetFloating are converted to the column's own type and refused
 * unless the value survives exactly; GetConverted applies the same rule when reading. The readers
 * built here hold raw pointers into a store, so they depend on that column staying unchanged.
 */
#include "orvelnet/table/data_table.h"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "orvelnet/table/numeric.h"
#include "orvelnet/text/utf8.h"

namespace ORVELNetLib {
namespace {

using table_detail::ColumnStore;

// Names in messages: the exception texts are bytes, written as UTF-8.
std::string Printable(std::u16string_view text) {
  std::string out;
  text_detail::Utf8EncodeAppend(text, out);
  return out;
}

std::string Printable(CellType type) { return Printable(TypeName(type)); }

std::string PrintableNumber(double value) {
  // 17 significant digits tell any two doubles apart, so the message shows the very value refused.
  // The longest result, such as -1.7976931348623157e+308, has 24 characters and fits with its
  // terminator.
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.17g", value);
  return buffer.data();
}

// `value` as a Target when Target holds that very value, else nullopt.
template <typename Target>
std::optional<Target> ExactFromInteger(std::int64_t value) {
  if constexpr (std::is_integral_v<Target>) {
    // in_range compares by value whatever the signedness, so for a std::uint8_t both 300 and -1
    // give nullopt instead of wrapping to 44 and 255.
    if (!std::in_range<Target>(value)) return std::nullopt;
    return static_cast<Target>(value);
  } else {
    // Exact when the significant bits (from the highest set bit down to the
    // lowest) fit the mantissa; decided on the integer, so that no floating
    // point precision of the platform takes part.
    const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                              : static_cast<std::uint64_t>(value);
    // For float (24 digits), 16777217 is 2^24 + 1: width 25, no trailing zeros, 25 > 24, refused.
    // 16777218 has one trailing zero, so 24 bits remain and it passes. Zero has no set bit to
    // count from and is exact anyway. The unsigned subtraction above turns the smallest int64 into
    // 2^63, where negating it as a signed number would overflow.
    if (magnitude != 0 && std::bit_width(magnitude) - std::countr_zero(magnitude) >
                              std::numeric_limits<Target>::digits) {
      return std::nullopt;
    }
    return static_cast<Target>(value);
  }
}

// The counterpart of ExactFromInteger for a floating source; a Single cell arrives here widened to
// double, which loses nothing.
template <typename Target>
std::optional<Target> ExactFromFloating(double value) {
  if constexpr (std::is_integral_v<Target>) {
    // NaN, the infinities and fractions have no integer value: 2.0 goes on, 2.5 stops here.
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    // Must come before the cast below: converting a double outside the int64 range is undefined
    // behaviour. The narrower range of Target is then checked on the integer.
    if (!numeric::FitsInt64(value)) return std::nullopt;
    return ExactFromInteger<Target>(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<Target, float>) {
    // NaN is unequal to itself, so the round-trip test below would refuse it. Its sign and payload
    // are not carried over.
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // A finite value beyond the float range is refused before it is narrowed; an infinity is let
    // through to the conversion.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
      return std::nullopt;
    }
    const float converted = numeric::AsFloat(value);
    // The round trip decides: 0.5 comes back unchanged and is accepted, while the double 0.1 comes
    // back as a slightly different number and gives nullopt. A float that was widened to double
    // passes.
    if (static_cast<double>(converted) != value) return std::nullopt;
    return converted;
  } else {
    return value;
  }
}

// The numeric cell `row` of `store` as a Target, when it holds that value.
// REQUIRES: a numeric column, !store.IsNull(row).
template <typename Target>
std::optional<Target> ExactFromCell(const ColumnStore& store, std::size_t row) {
  assert(IsNumeric(store.type) && !store.IsNull(row));
  // Each case widens to int64 or double without loss, so any refusal comes from Target and not
  // from this step.
  switch (store.type) {
    case CellType::Byte:
      return ExactFromInteger<Target>(store.GetValue<std::uint8_t>(row));
    case CellType::Int16:
      return ExactFromInteger<Target>(store.GetValue<std::int16_t>(row));
    case CellType::Int32:
      return ExactFromInteger<Target>(store.GetValue<std::int32_t>(row));
    case CellType::Single:
      return ExactFromFloating<Target>(store.GetValue<float>(row));
    case CellType::Double:
      return ExactFromFloating<Target>(store.GetValue<double>(row));
    default:
      return std::nullopt;
  }
}

// Stores a number in whichever numeric type the column has, or reports that
// the column's type does not hold it.
template <typename Number, typename Convert>
bool PutExact(ColumnStore& store, std::size_t row, Number value, Convert convert) {
  // The conversion is finished before the store is touched, so a refused number leaves the cell as
  // it was. PutValue takes its storage type from the optional's value type, which is why each case
  // below must name exactly the type its column stores.
  const auto put = [&](auto converted) {
    if (!converted) return false;
    store.PutValue(row, *converted);
    return true;
  };
  switch (store.type) {
    case CellType::Byte:
      return put(convert.template operator()<std::uint8_t>(value));
    case CellType::Int16:
      return put(convert.template operator()<std::int16_t>(value));
    case CellType::Int32:
      return put(convert.template operator()<std::int32_t>(value));
    case CellType::Single:
      return put(convert.template operator()<float>(value));
    case CellType::Double:
      return put(convert.template operator()<double>(value));
    // Boolean lands here too: it shares the byte vector with Byte, but a number is not accepted
    // for it.
    default:
      return false;
  }
}

}  // namespace

// ---- DataColumn ----

DataColumn::DataColumn(std::u16string columnName, CellType type)
    : name_(std::move(columnName)), type_(type) {}

DataColumn::DataColumn(std::u16string columnName, std::u16string_view typeName)
    : name_(std::move(columnName)) {
  SetDataType(typeName);
}

void DataColumn::SetDataType(std::u16string_view typeName) {
  // The lookup comes first, so an unknown name throws with the old type still in place.
  const std::optional<CellType> type = TypeFromName(typeName);
  if (!type) throw InvalidCastException("'" + Printable(typeName) + "' is not a column data type");
  type_ = *type;
}

// ---- DataColumnCollection ----

const DataColumn& DataColumnCollection::Add(DataColumn column) {
  if (Contains(column.ColumnName())) {
    throw DuplicateNameException("A column named '" + Printable(column.ColumnName()) +
                                 "' already belongs to this DataTable.");
  }
  // The store goes in first, and the type is read before the column is moved from. If this call
  // throws, nothing has been added yet; a failure after it is undone in the outer handler.
  table_->AddStore(column.Type());
  try {
    columns_.push_back(std::move(column));
    try {
      // The name index is either empty or covers every column. It stays empty up to
      // kScannedColumns columns; the column that passes that count makes the loop below enter all
      // of them at once.
      if (!byName_.empty()) {
        byName_.emplace(columns_.back().ColumnName(), Count() - 1);  // no effect if it throws
      } else if (columns_.size() > kScannedColumns) {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          byName_.emplace(columns_[i].ColumnName(), static_cast<int>(i));
        }
      }
    } catch (...) {
      // The new column is already counted here, so this size means the index was being built from
      // nothing and may be partial. At a larger size the single emplace had no effect and the
      // index is still complete.
      if (columns_.size() == kScannedColumns + 1) byName_.clear();  // a half-built index goes
      columns_.pop_back();
      throw;
    }
  } catch (...) {
    // Takes back the store added above, so that stores and columns have equal counts again.
    table_->stores_.pop_back();
    throw;
  }
  return columns_.back();
}

void DataColumnCollection::CopyContents(const DataColumnCollection& other) {
  columns_ = other.columns_;
  byName_ = other.byName_;
}

void DataColumnCollection::TakeContents(DataColumnCollection& other) noexcept {
  columns_ = std::move(other.columns_);
  byName_ = std::move(other.byName_);
  // A moved-from container is valid but its contents are unspecified; clearing both makes the
  // source a proper table without columns, to match its emptied stores.
  other.columns_.clear();
  other.byName_.clear();
}

const DataColumn& DataColumnCollection::Add(std::u16string columnName, CellType type) {
  return Add(DataColumn(std::move(columnName), type));
}

const DataColumn& DataColumnCollection::Add(std::u16string columnName,
                                            std::u16string_view typeName) {
  return Add(DataColumn(std::move(columnName), typeName));
}

const DataColumn& DataColumnCollection::operator[](int index) const {
  // The cast turns a negative index into a huge one (-1 becomes the largest size_t), so one
  // comparison guards both ends.
  if (static_cast<std::size_t>(index) >= columns_.size()) {
    throw IndexOutOfRangeException("Cannot find column " + std::to_string(index) + ".");
  }
  return columns_[static_cast<std::size_t>(index)];
}

const DataColumn& DataColumnCollection::operator[](std::u16string_view columnName) const {
  const int index = IndexOf(columnName);
  if (index < 0) {
    throw IndexOutOfRangeException("Column '" + Printable(columnName) +
                                   "' does not belong to table.");
  }
  return columns_[static_cast<std::size_t>(index)];
}

int DataColumnCollection::IndexOf(std::u16string_view columnName) const {
  // A filled index knows all columns, so a miss is final. An empty one says nothing about the
  // names, and the columns are compared one by one.
  if (!byName_.empty()) {
    const auto found = byName_.find(columnName);
    return found == byName_.end() ? -1 : found->second;
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].ColumnName() == columnName) return static_cast<int>(i);
  }
  return -1;
}

// ---- DataRowCollection ----

std::size_t DataRowCollection::Count() const { return table_->rowCount_; }

DataRow DataRowCollection::operator[](std::size_t index) const {
  if (index >= table_->rowCount_) {
    throw IndexOutOfRangeException("There is no row at position " + std::to_string(index) + ".");
  }
  return DataRow(table_, index);
}

// ---- DataTable ----

DataTable::DataTable(std::u16string tableName) : name_(std::move(tableName)) {}

DataTable::~DataTable() = default;

// CompactCopy leaves behind units that no cell refers to: a text "ab" later replaced by "abcd"
// takes 6 units in the source and 4 in the copy. The row count is copied separately because a
// store may hold fewer rows than the table, the remainder being null.
DataTable::DataTable(const DataTable& other) : name_(other.name_), rowCount_(other.rowCount_) {
  columns_.CopyContents(other.columns_);
  stores_.reserve(other.stores_.size());
  for (const ColumnStore& store : other.stores_) stores_.push_back(store.CompactCopy());
}

DataTable& DataTable::operator=(const DataTable& other) {
  if (this != &other) {
    // All that can fail happens while building the copy, so if memory runs out this table keeps
    // its old contents.
    DataTable copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The collections keep pointing at their own table; only contents move.
DataTable::DataTable(DataTable&& other) noexcept
    : name_(std::move(other.name_)),
      stores_(std::move(other.stores_)),
      rowCount_(std::exchange(other.rowCount_, 0)),
      reservedRows_(std::exchange(other.reservedRows_, 0)) {
  // Columns, stores and row count leave together; the source ends as an empty table with no rows
  // and no reservation.
  columns_.TakeContents(other.columns_);
  other.stores_.clear();
}

DataTable& DataTable::operator=(DataTable&& other) noexcept {
  // Without this test a self-move would lose the table, since TakeContents clears its source after
  // taking from it.
  if (this != &other) {
    name_ = std::move(other.name_);
    columns_.TakeContents(other.columns_);
    stores_ = std::move(other.stores_);
    rowCount_ = std::exchange(other.rowCount_, 0);
    reservedRows_ = std::exchange(other.reservedRows_, 0);
    other.stores_.clear();
  }
  return *this;
}

// Serves present columns at once and later ones through AddStore, which reads reservedRows_. A
// smaller later request does not lower the remembered figure, and the row count is unaffected.
void DataTable::Reserve(std::size_t rows) {
  for (ColumnStore& store : stores_) store.Reserve(rows);
  reservedRows_ = std::max(reservedRows_, rows);
}

std::size_t DataTable::MemoryUsage() const {
  // Counts the stores and their buffers by capacity, not by use; column names and the name index
  // are left out.
  std::size_t bytes = stores_.capacity() * sizeof(ColumnStore);
  for (const ColumnStore& store : stores_) bytes += store.MemoryUsage();
  return bytes;
}

ColumnReader DataTable::Reader(int column) const {
  // As in the collection's operator[], the cast also catches negative indexes.
  if (static_cast<std::size_t>(column) >= stores_.size()) {
    throw IndexOutOfRangeException("Cannot find column " + std::to_string(column) + ".");
  }
  return ColumnReader(stores_[static_cast<std::size_t>(column)], rowCount_);
}

ColumnWriter DataTable::Writer(int column) {
  if (static_cast<std::size_t>(column) >= stores_.size()) {
    throw IndexOutOfRangeException("Cannot find column " + std::to_string(column) + ".");
  }
  return ColumnWriter(stores_[static_cast<std::size_t>(column)]);
}

void DataTable::AddStore(CellType type) {
  // Built and reserved on its own and added last, so a failed reservation leaves stores_
  // unchanged.
  ColumnStore store(type);
  if (reservedRows_ != 0) store.Reserve(reservedRows_);
  stores_.push_back(std::move(store));
}

void DataTable::ThrowOutOfRange(int column, std::size_t row) const {
  // Called once an index is known to be bad: if the row is fine, the column must be at fault. When
  // both are bad, the row is reported.
  if (row >= rowCount_) {
    throw IndexOutOfRangeException("There is no row at position " + std::to_string(row) + ".");
  }
  throw IndexOutOfRangeException("Cannot find column " + std::to_string(column) + ".");
}

// ---- ColumnReader ----

ColumnReader::ColumnReader(const ColumnStore& store, std::size_t rows)
    : type_(store.type),
      rows_(rows),
      stored_(store.stored),
      nulls_(store.masked ? store.nulls.data() : nullptr),
      mayHoldNul_(store.mayHoldNul) {
  // Sets just the pointers that the column's type uses. A column with 7 stored rows in a table of
  // 10 has no slots for rows 7 to 9, so rows_ and stored_ are both kept; a null nulls_ means that
  // no stored row is null. Growth of the column may move its buffers and leave these pointers
  // dangling.
  switch (store.type) {
    case CellType::Boolean:
    case CellType::Byte:
      values_ = store.Values<std::uint8_t>().data();
      break;
    case CellType::Int16:
      values_ = store.Values<std::int16_t>().data();
      break;
    case CellType::Int32:
      values_ = store.Values<std::int32_t>().data();
      break;
    case CellType::Single:
      values_ = store.Values<float>().data();
      break;
    case CellType::Double:
      values_ = store.Values<double>().data();
      break;
    case CellType::DateTime:
      values_ = store.Values<DateTime>().data();
      break;
    case CellType::String:
      extents_ = store.texts.extents.data();
      units_ = store.texts.units.data();
      break;
    case CellType::ByteArray:
      extents_ = store.blobs.extents.data();
      units_ = store.blobs.units.data();
      break;
  }
}

// ---- DataRow ----

void DataRow::Set(int column, const char16_t* value) {
  // A null pointer makes the cell null, whereas an empty string is stored as a text of length
  // zero. Any other text is taken up to its terminator.
  if (value == nullptr) {
    SetNull(column);
  } else {
    Set(column, std::u16string_view(value));
  }
}

void DataRow::Set(int column, const CellValue& value) {
  // The mirror of Value, which gives monostate for a null cell: here monostate makes the cell
  // null, and any other alternative goes to the setter for its type.
  std::visit(
      [this, column](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::monostate>) {
          SetNull(column);
        } else if constexpr (std::is_same_v<Held, std::u16string>) {
          Set(column, std::u16string_view(held));
        } else {
          Set(column, held);
        }
      },
      value);
}

int DataRow::ColumnIndex(std::u16string_view columnName) const {
  const int index = table_->Columns().IndexOf(columnName);
  if (index < 0) {
    throw IndexOutOfRangeException("Column '" + Printable(columnName) +
                                   "' does not belong to table " + Printable(table_->TableName()) +
                                   ".");
  }
  return index;
}

void DataRow::SetInteger(int column, std::int64_t value) {
  ColumnStore& store = table_->StoreAt(column, index_);
  // A template lambda, so that PutExact can pick Target at run time from the column's type. Thus
  // 300 is stored in an Int16 column but throws for a Byte column, and the cell keeps its old
  // content.
  const auto convert = []<typename Target>(std::int64_t number) {
    return ExactFromInteger<Target>(number);
  };
  if (!PutExact(store, index_, value, convert)) {
    throw InvalidCastException("Cannot store " + std::to_string(value) + " in column " +
                               std::to_string(column) + " of type " + Printable(store.type) + ".");
  }
}

void DataRow::SetFloating(int column, double value) {
  ColumnStore& store = table_->StoreAt(column, index_);
  const auto convert = []<typename Target>(double number) {
    return ExactFromFloating<Target>(number);
  };
  // In an Int32 column 2.0 is stored as 2 and 2.5 throws; in a Single column the double 0.1
  // throws, because narrowing would change it.
  if (!PutExact(store, index_, value, convert)) {
    throw InvalidCastException("Cannot store " + PrintableNumber(value) + " in column " +
                               std::to_string(column) + " of type " + Printable(store.type) + ".");
  }
}

void DataRow::ThrowMismatch(int column, const char* valueType) const {
  // REQUIRES: a column index already known to be in range, as stores_ is indexed here without a
  // check.
  const CellType type = table_->stores_[static_cast<std::size_t>(column)].type;
  throw InvalidCastException(std::string("Cannot store a ") + valueType + " value in column " +
                             std::to_string(column) + " of type " + Printable(type) + ".");
}

template <typename T>
T DataRow::GetConverted(int column) const {
  const ColumnStore& store = table_->StoreAt(column, index_);
  // bool counts as arithmetic in C++, so it is excluded by hand; otherwise numeric columns would
  // pass as readable for it.
  constexpr bool kNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;
  constexpr std::optional<CellType> own = table_detail::OwnType<T>();
  // Any numeric column may serve a number, subject to the exact conversion below; other types need
  // their own column type. std::int64_t has no column type of its own, hence the spelled-out name
  // in the messages.
  const bool readable = kNumber ? IsNumeric(store.type) : own == store.type;
  if (!readable) {
    throw InvalidCastException("Cannot read column " + std::to_string(column) + " of type " +
                               Printable(store.type) + " as " +
                               (own ? Printable(*own) : std::string("System.Int64")) + ".");
  }
  if (store.IsNull(index_)) {
    throw NullValueException("Column " + std::to_string(column) + " of row " +
                             std::to_string(index_) + " is null.");
  }
  if constexpr (kNumber) {
    const std::optional<T> value = ExactFromCell<T>(store, index_);
    if (!value) {
      throw InvalidCastException("The value in column " + std::to_string(column) + " of type " +
                                 Printable(store.type) + " does not fit " +
                                 (own ? Printable(*own) : std::string("System.Int64")) + ".");
    }
    return *value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return store.GetValue<std::uint8_t>(index_) != 0;
  } else if constexpr (*own == CellType::String) {
    // T is a string or a view. The string is a copy; the view points into the column's buffer and
    // is valid until the column changes. The same holds for ByteArray and span below.
    return T(store.GetText(index_));
  } else if constexpr (*own == CellType::ByteArray) {
    const std::span<const std::uint8_t> bytes = store.GetBytes(index_);
    return T(bytes.begin(), bytes.end());
  } else {
    return store.GetValue<T>(index_);
  }
}

// The template's body is in this source file, so other files can link only to the instantiations
// listed here; a further readable type needs its own line.
template bool DataRow::GetConverted<bool>(int) const;
template std::uint8_t DataRow::GetConverted<std::uint8_t>(int) const;
template std::int16_t DataRow::GetConverted<std::int16_t>(int) const;
template std::int32_t DataRow::GetConverted<std::int32_t>(int) const;
template std::int64_t DataRow::GetConverted<std::int64_t>(int) const;
template float DataRow::GetConverted<float>(int) const;
template double DataRow::GetConverted<double>(int) const;
template std::u16string DataRow::GetConverted<std::u16string>(int) const;
template std::u16string_view DataRow::GetConverted<std::u16string_view>(int) const;
template ByteArray DataRow::GetConverted<ByteArray>(int) const;
template std::span<const std::uint8_t> DataRow::GetConverted<std::span<const std::uint8_t>>(
    int) const;
template DateTime DataRow::GetConverted<DateTime>(int) const;

CellValue DataRow::Value(int column) const {
  const ColumnStore& store = table_->StoreAt(column, index_);
  // Comes first because the store's getters require a cell that is not null, and a row past the
  // stored ones has no slot to read.
  if (store.IsNull(index_)) return std::monostate{};
  switch (store.type) {
    case CellType::Boolean:
      return store.GetValue<std::uint8_t>(index_) != 0;
    case CellType::Byte:
      return store.GetValue<std::uint8_t>(index_);
    case CellType::Int16:
      return store.GetValue<std::int16_t>(index_);
    case CellType::Int32:
      return store.GetValue<std::int32_t>(index_);
    case CellType::Single:
      return store.GetValue<float>(index_);
    case CellType::Double:
      return store.GetValue<double>(index_);
    case CellType::String:
      // Text and bytes are copied out, so the result stays valid when the column changes later,
      // unlike the views from GetConverted.
      return std::u16string(store.GetText(index_));
    case CellType::ByteArray: {
      const std::span<const std::uint8_t> bytes = store.GetBytes(index_);
      return ByteArray(bytes.begin(), bytes.end());
    }
    case CellType::DateTime:
      return store.GetValue<DateTime>(index_);
  }
  return std::monostate{};
}

}  // namespace ORVELNetLib
