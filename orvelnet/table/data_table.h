// The in-memory table model: DataTable, DataColumn, DataRow.
//
// A DataTable has a name, ordered columns with unique names and one of nine
// cell types, and ordered rows of nullable cells. Storage is columnar: each
// column keeps its values in one typed vector, with a byte null mask beside
// it once one of its cells is null, and texts and byte arrays in one buffer
// per column, so no cell costs a heap allocation of its own (column_store.h).
//
// Ownership: a DataTable owns its columns and cells; DataRow is a small handle
// (table, row index) that stays valid while its table lives and is not moved.
// Threads: a table is not synchronized; one thread at a time may use it, any
// number may read it while nobody writes.
// Failure: the table model throws DataTableError (derived from
// std::runtime_error) and its subclasses; std::bad_alloc passes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvelnet/table/cell_types.h"
#include "orvelnet/table/column_store.h"
#include "orvelnet/table/date_time.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {

class DataTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A column name the table already holds.
class DuplicateNameException : public DataTableError {
 public:
  using DataTableError::DataTableError;
};
// A type name outside the nine, or a value that does not fit its cell's type.
class InvalidCastException : public DataTableError {
 public:
  using DataTableError::DataTableError;
};
// A null cell read as a value.
class NullValueException : public DataTableError {
 public:
  using DataTableError::DataTableError;
};
// A column index or name, or a row index, that the table does not have.
class IndexOutOfRangeException : public DataTableError {
 public:
  using DataTableError::DataTableError;
};

// A column's description. Intentionally copyable; once appended to a table
// the table keeps its own copy, read back through Columns().
class DataColumn {
 public:
  DataColumn() = default;
  explicit DataColumn(std::u16string columnName, CellType type = CellType::String);
  // Throws InvalidCastException for a name outside the nine type names.
  DataColumn(std::u16string columnName, std::u16string_view typeName);

  const std::u16string& ColumnName() const { return name_; }
  void SetColumnName(std::u16string name) { name_ = std::move(name); }
  // The data type by its type name; "System.String" unless set.
  std::u16string_view DataType() const { return TypeName(type_); }
  // Throws InvalidCastException for a name outside the nine type names.
  void SetDataType(std::u16string_view typeName);
  CellType Type() const { return type_; }
  void SetType(CellType type) { type_ = type; }

 private:
  std::u16string name_;
  CellType type_ = CellType::String;
};

class DataTable;

// Handle to one row of a table. Intentionally copyable.
// Setters throw InvalidCastException when the value does not fit the column's
// type (numbers convert only when the value is kept exactly), getters throw
// NullValueException on a null cell and InvalidCastException on a type that
// is not the column's. Both throw IndexOutOfRangeException for a column the
// table does not have, or for a handle whose row the table no longer holds.
//
// Type rules. Set: a bool only into a Boolean column, a text only into a
// String column, bytes only into a ByteArray column, a DateTime only into a
// DateTime column; a number into any of the numeric columns (Byte, Int16,
// Int32, Single, Double) when the column's type holds that very value: 5 into
// Byte or Double, 3.0 into Int32, 16777216 into Single, but neither 3.5 nor
// 300 into Byte, nor 16777217 into Single. NaN and infinities go only into
// Single and Double. Get<T> follows the same rule the other way: Get<double>
// of an Int32 cell gives its value, Get<std::uint8_t> of an Int32 cell
// holding 300 throws InvalidCastException.
//
// Reading or setting a cell of the column's own type is inline and costs a
// bounds check, a type check and an append; the conversions are out of line.
class DataRow {
 public:
  DataRow(DataTable* table, std::size_t index) : table_(table), index_(index) {}

  std::size_t Index() const { return index_; }
  DataTable& Table() const { return *table_; }

  void Set(int column, bool value);
  void Set(int column, std::uint8_t value);
  void Set(int column, std::int16_t value);
  void Set(int column, std::int32_t value);
  void Set(int column, std::int64_t value);
  void Set(int column, float value);
  void Set(int column, double value);
  void Set(int column, std::u16string_view value);
  void Set(int column, const std::u16string& value);  // as the view; without it, ambiguous
  void Set(int column, const char16_t* value);        // a null pointer sets null
  void Set(int column, std::span<const std::uint8_t> value);
  void Set(int column, const ByteArray& value);
  void Set(int column, DateTime value);
  void Set(int column, const CellValue& value);  // monostate sets null
  // ANSI bytes are not a text: decode them with SetAnsi. (Without this, a
  // char pointer would silently become a bool.)
  void Set(int column, const char* value) = delete;
  void SetNull(int column);

  // Sets a String cell to the text of these ANSI bytes (all of them, a NUL
  // byte included), decoded in `codePage` straight into the column's buffer:
  // no intermediate string. This is the path of result-table conversion.
  // Throws as Set of a text.
  void SetAnsi(int column, std::string_view ansiBytes, const CodePage& codePage);

  bool IsNull(int column) const;
  bool IsNull(std::u16string_view columnName) const;

  // T is one of bool, std::uint8_t, std::int16_t, std::int32_t, std::int64_t,
  // float, double, std::u16string, std::u16string_view (valid until the cell
  // or its column changes), ByteArray, std::span<const std::uint8_t>
  // (likewise), DateTime.
  template <typename T>
  T Get(int column) const;
  template <typename T>
  T Get(std::u16string_view columnName) const {
    return Get<T>(ColumnIndex(columnName));
  }
  template <typename T>
  std::optional<T> TryGet(int column) const {
    if (IsNull(column)) return std::nullopt;
    return Get<T>(column);
  }

  CellValue Value(int column) const;
  CellValue Value(std::u16string_view columnName) const { return Value(ColumnIndex(columnName)); }

 private:
  int ColumnIndex(std::u16string_view columnName) const;

  // The out-of-line halves: conversions and errors.
  void SetInteger(int column, std::int64_t value);
  void SetFloating(int column, double value);
  [[noreturn]] void ThrowMismatch(int column, const char* valueType) const;
  template <typename T>
  T GetConverted(int column) const;

  DataTable* table_;
  std::size_t index_;
};

namespace table_detail {
// Hashes a column name and finds one by a view of it, without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view name) const noexcept {
    return std::hash<std::u16string_view>{}(name);
  }
};
}  // namespace table_detail

// A table's columns. Names are compared exactly, unit by unit (case
// included). Finding a name, and so adding a column, costs a short scan
// while the table has few columns and one hash look-up once it has more, so
// that a header of many thousands of columns is read in linear time.
class DataColumnCollection {
 public:
  // Appends a column; every existing row gets a null cell for it.
  // Throws DuplicateNameException if the table already has a column of that name.
  const DataColumn& Add(DataColumn column);
  const DataColumn& Add(std::u16string columnName, CellType type = CellType::String);
  const DataColumn& Add(std::u16string columnName, std::u16string_view typeName);

  int Count() const { return static_cast<int>(columns_.size()); }
  // Throws IndexOutOfRangeException.
  const DataColumn& operator[](int index) const;
  const DataColumn& operator[](std::u16string_view columnName) const;
  // -1 when absent.
  int IndexOf(std::u16string_view columnName) const;
  bool Contains(std::u16string_view columnName) const { return IndexOf(columnName) >= 0; }

  auto begin() const { return columns_.begin(); }
  auto end() const { return columns_.end(); }

 private:
  friend class DataTable;
  explicit DataColumnCollection(DataTable* table) : table_(table) {}

  // Above this many columns, names are found through byName_.
  static constexpr std::size_t kScannedColumns = 16;

  // The contents of `other` (its columns and their index), for the table's
  // copy and move; the collection keeps pointing at its own table.
  void CopyContents(const DataColumnCollection& other);
  void TakeContents(DataColumnCollection& other) noexcept;

  DataTable* table_;
  std::vector<DataColumn> columns_;
  // Every column's position by its name once there are more than
  // kScannedColumns columns, else empty.
  std::unordered_map<std::u16string, int, table_detail::NameHash, std::equal_to<>> byName_;
};

class DataRowCollection {
 public:
  std::size_t Count() const;
  // Throws IndexOutOfRangeException.
  DataRow operator[](std::size_t index) const;

 private:
  friend class DataTable;
  explicit DataRowCollection(DataTable* table) : table_(table) {}
  DataTable* table_;
};

// Read-only, unchecked access to one column, for readers that walk many
// rows (the archive writer). Made by DataTable::Reader, which checks the
// column once; valid while the table lives and neither its columns nor its
// rows nor this column's cells change. Intentionally copyable.
class ColumnReader {
 public:
  CellType Type() const { return type_; }
  std::size_t RowCount() const { return rows_; }

  // False when no row of the column is null: IsNull(row) is then false for
  // every row below RowCount(), and a reader may skip asking. (True once a
  // cell below the last stored one has been null, even if set again since.)
  bool HasNulls() const { return nulls_ != nullptr || stored_ < rows_; }

  // The rows that hold a value slot; every row at or past them is null.
  std::size_t StoredRows() const { return stored_; }
  // One byte per stored row, 1 for a null cell; null while no stored row is
  // null.
  const std::uint8_t* NullMask() const { return nulls_; }

  // False when no text of the column holds U+0000, so a reader that must
  // not pass one on may skip looking. (True once a text holding one was
  // stored, even if set again since; false for the other types.)
  bool MayHoldNul() const { return mayHoldNul_; }

  // REQUIRES: row < RowCount().
  bool IsNull(std::size_t row) const {
    return row >= stored_ || (nulls_ != nullptr && nulls_[row] != 0);
  }

  // REQUIRES: !IsNull(row), and T the column's own type: bool (Boolean),
  // std::uint8_t (Byte), std::int16_t, std::int32_t, float, double,
  // DateTime, std::u16string_view (String), std::span<const std::uint8_t>
  // (ByteArray). No conversion and no checks.
  template <typename T>
  T Get(std::size_t row) const {
    if constexpr (std::is_same_v<T, bool>) {
      return static_cast<const std::uint8_t*>(values_)[row] != 0;
    } else if constexpr (std::is_same_v<T, std::u16string_view>) {
      const table_detail::Extent extent = extents_[row];
      return std::u16string_view(static_cast<const char16_t*>(units_) + extent.offset,
                                 extent.length);
    } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
      const table_detail::Extent extent = extents_[row];
      return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(units_) + extent.offset,
                                           extent.length);
    } else {
      static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
                        std::is_same_v<T, std::int32_t> || std::is_same_v<T, float> ||
                        std::is_same_v<T, double> || std::is_same_v<T, DateTime>,
                    "not a cell type");
      return static_cast<const T*>(values_)[row];
    }
  }

 private:
  friend class DataTable;
  ColumnReader(const table_detail::ColumnStore& store, std::size_t rows);

  CellType type_;
  std::size_t rows_;
  std::size_t stored_;                             // rows at or past this are null
  const std::uint8_t* nulls_;                      // null while no stored row is null
  const void* values_ = nullptr;                   // fixed-width types
  const table_detail::Extent* extents_ = nullptr;  // String, ByteArray
  const void* units_ = nullptr;                    // their characters or bytes
  bool mayHoldNul_;
};

// Unchecked appends to one column, for a writer that fills a new table row
// by row (the result-table conversion). Made by DataTable::Writer, which
// checks the column once; valid while the table lives and its columns do
// not change. Every call REQUIRES a row the table has, and a value of the
// column's own type: bool (Boolean), std::uint8_t (Byte), std::int16_t,
// std::int32_t, float, double, DateTime. Intentionally copyable.
class ColumnWriter {
 public:
  template <typename T>
  ORVELNET_CELL_INLINE void Put(std::size_t row, T value) {
    if constexpr (std::is_same_v<T, bool>) {
      store_->PutValue<std::uint8_t>(row, value ? 1 : 0);
    } else {
      store_->PutValue(row, value);
    }
  }
  // As DataRow::SetAnsi. REQUIRES: a String column.
  ORVELNET_CELL_INLINE void PutAnsi(std::size_t row, std::string_view bytes,
                                    const CodePage& codePage) {
    store_->PutAnsi(row, bytes, codePage);
  }
  // As PutAnsi of the bytes at `text` up to its NUL. REQUIRES: a String
  // column, `text` not null.
  ORVELNET_CELL_INLINE void PutAnsiText(std::size_t row, const char* text,
                                        const CodePage& codePage) {
    store_->PutAnsiWithoutNul(row, std::string_view(text), codePage);
  }
  // REQUIRES: a ByteArray column.
  void PutBytes(std::size_t row, std::span<const std::uint8_t> bytes) {
    store_->PutBytes(row, bytes.data(), bytes.size());
  }

  // For a writer that fills a new table in one pass: gives a fixed-width
  // column in which no cell is set yet a slot for each of `rows` rows and
  // returns the first, to be written as an array of the column's storage
  // type (std::uint8_t, 0 or 1, for Boolean); null for a String or ByteArray
  // column, which is then filled with the calls above. Each slot holds no
  // value until written: every one below `rows` must be written or left
  // null (LeaveNull) before the table is read, copied or returned, and the
  // table must come to have at least `rows` rows.
  void* OpenSlots(std::size_t rows) { return store_->OpenSlots(rows); }
  // Makes the cell of `row` null. REQUIRES: a row the table has, or one
  // below the slots opened.
  void LeaveNull(std::size_t row) { store_->SetNull(row); }

 private:
  friend class DataTable;
  explicit ColumnWriter(table_detail::ColumnStore& store) : store_(&store) {}
  table_detail::ColumnStore* store_;
};

class DataTable {
 public:
  explicit DataTable(std::u16string tableName = {});
  ~DataTable();
  DataTable(const DataTable& other);
  DataTable& operator=(const DataTable& other);
  DataTable(DataTable&& other) noexcept;
  DataTable& operator=(DataTable&& other) noexcept;

  const std::u16string& TableName() const { return name_; }
  void SetTableName(std::u16string name) { name_ = std::move(name); }

  DataColumnCollection& Columns() { return columns_; }
  const DataColumnCollection& Columns() const { return columns_; }
  DataRowCollection& Rows() { return rows_; }
  const DataRowCollection& Rows() const { return rows_; }

  // Appends a row whose cells are all null and returns it. Costs nothing per
  // column: a column grows when one of its cells is set.
  DataRow NewRow() { return DataRow(this, rowCount_++); }
  // Makes room for `rows` rows without reallocating (a hint).
  void Reserve(std::size_t rows);

  // Approximate bytes held by cells and their buffers: the capacities of
  // every column's null mask, values, extents and text or byte buffer. A
  // text or byte cell set again with a longer value leaves its old place
  // unused until the table is copied.
  std::size_t MemoryUsage() const;

  // Unchecked access to one column's cells; see ColumnReader.
  // Throws IndexOutOfRangeException for a column the table does not have.
  ColumnReader Reader(int column) const;
  // Unchecked appends to one column's cells; see ColumnWriter.
  // Throws IndexOutOfRangeException for a column the table does not have.
  ColumnWriter Writer(int column);

 private:
  friend class DataRow;
  friend class DataColumnCollection;
  friend class DataRowCollection;

  void AddStore(CellType type);

  // The store of `column`, after checking that the column exists and that
  // `row` is one of the table's rows.
  ORVELNET_CELL_INLINE table_detail::ColumnStore& StoreAt(int column, std::size_t row) {
    if (static_cast<std::size_t>(column) >= stores_.size() || row >= rowCount_) [[unlikely]] {
      ThrowOutOfRange(column, row);
    }
    return stores_[static_cast<std::size_t>(column)];
  }
  [[noreturn]] void ThrowOutOfRange(int column, std::size_t row) const;

  std::u16string name_;
  DataColumnCollection columns_{this};
  DataRowCollection rows_{this};
  std::vector<table_detail::ColumnStore> stores_;
  std::size_t rowCount_ = 0;
  std::size_t reservedRows_ = 0;  // also reserved in columns added later
};

// ---- Inline fast paths of DataRow: the column's own type ----

ORVELNET_CELL_INLINE void DataRow::Set(int column, bool value) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type != CellType::Boolean) [[unlikely]]
    ThrowMismatch(column, "System.Boolean");
  store.PutValue<std::uint8_t>(index_, value ? 1 : 0);
}

ORVELNET_CELL_INLINE void DataRow::Set(int column, std::uint8_t value) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type == CellType::Byte) [[likely]] {
    store.PutValue(index_, value);
  } else {
    SetInteger(column, value);
  }
}

ORVELNET_CELL_INLINE void DataRow::Set(int column, std::int16_t value) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type == CellType::Int16) [[likely]] {
    store.PutValue(index_, value);
  } else {
    SetInteger(column, value);
  }
}

ORVELNET_CELL_INLINE void DataRow::Set(int column, std::int32_t value) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type == CellType::Int32) [[likely]] {
    store.PutValue(index_, value);
  } else {
    SetInteger(column, value);
  }
}

inline void DataRow::Set(int column, std::int64_t value) { SetInteger(column, value); }

ORVELNET_CELL_INLINE void DataRow::Set(int column, float value) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type == CellType::Single) [[likely]] {
    store.PutValue(index_, value);
  } else {
    SetFloating(column, value);
  }
}

ORVELNET_CELL_INLINE void DataRow::Set(int column, double value) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type == CellType::Double) [[likely]] {
    store.PutValue(index_, value);
  } else {
    SetFloating(column, value);
  }
}

ORVELNET_CELL_INLINE void DataRow::Set(int column, DateTime value) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type != CellType::DateTime) [[unlikely]]
    ThrowMismatch(column, "System.DateTime");
  store.PutValue(index_, value);
}

ORVELNET_CELL_INLINE void DataRow::Set(int column, std::u16string_view value) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type != CellType::String) [[unlikely]]
    ThrowMismatch(column, "System.String");
  store.PutText(index_, value);
}

inline void DataRow::Set(int column, const std::u16string& value) {
  Set(column, std::u16string_view(value));
}

inline void DataRow::Set(int column, std::span<const std::uint8_t> value) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type != CellType::ByteArray) [[unlikely]]
    ThrowMismatch(column, "System.Byte[]");
  store.PutBytes(index_, value.data(), value.size());
}

inline void DataRow::Set(int column, const ByteArray& value) {
  Set(column, std::span<const std::uint8_t>(value));
}

ORVELNET_CELL_INLINE void DataRow::SetAnsi(int column, std::string_view ansiBytes,
                                           const CodePage& codePage) {
  table_detail::ColumnStore& store = table_->StoreAt(column, index_);
  if (store.type != CellType::String) [[unlikely]]
    ThrowMismatch(column, "System.String");
  store.PutAnsi(index_, ansiBytes, codePage);
}

inline void DataRow::SetNull(int column) { table_->StoreAt(column, index_).SetNull(index_); }

ORVELNET_CELL_INLINE bool DataRow::IsNull(int column) const {
  return table_->StoreAt(column, index_).IsNull(index_);
}

inline bool DataRow::IsNull(std::u16string_view columnName) const {
  return IsNull(ColumnIndex(columnName));
}

namespace table_detail {
// The column type whose cells a Get<T> reads without conversion; nullopt for
// T without a column of its own (std::int64_t).
template <typename T>
constexpr std::optional<CellType> OwnType() {
  if constexpr (std::is_same_v<T, bool>) return CellType::Boolean;
  if constexpr (std::is_same_v<T, std::uint8_t>) return CellType::Byte;
  if constexpr (std::is_same_v<T, std::int16_t>) return CellType::Int16;
  if constexpr (std::is_same_v<T, std::int32_t>) return CellType::Int32;
  if constexpr (std::is_same_v<T, float>) return CellType::Single;
  if constexpr (std::is_same_v<T, double>) return CellType::Double;
  if constexpr (std::is_same_v<T, DateTime>) return CellType::DateTime;
  if constexpr (std::is_same_v<T, std::u16string> || std::is_same_v<T, std::u16string_view>) {
    return CellType::String;
  }
  if constexpr (std::is_same_v<T, ByteArray> || std::is_same_v<T, std::span<const std::uint8_t>>) {
    return CellType::ByteArray;
  }
  return std::nullopt;
}
}  // namespace table_detail

template <typename T>
T DataRow::Get(int column) const {
  constexpr std::optional<CellType> own = table_detail::OwnType<T>();
  static_assert(own.has_value() || std::is_same_v<T, std::int64_t>, "not a cell value type");
  if constexpr (own.has_value()) {
    const table_detail::ColumnStore& store = table_->StoreAt(column, index_);
    if (store.type == *own && !store.IsNull(index_)) [[likely]] {
      if constexpr (std::is_same_v<T, bool>) {
        return store.GetValue<std::uint8_t>(index_) != 0;
      } else if constexpr (*own == CellType::String) {
        return T(store.GetText(index_));
      } else if constexpr (*own == CellType::ByteArray) {
        const std::span<const std::uint8_t> bytes = store.GetBytes(index_);
        return T(bytes.begin(), bytes.end());
      } else {
        return store.GetValue<T>(index_);
      }
    }
  }
  return GetConverted<T>(column);
}

}  // namespace ORVELNetLib
