// The in-memory table model: DataTable, DataColumn, DataRow.
//
// A DataTable has a name, ordered columns with unique names and one of nine
// cell types, and ordered rows of nullable cells. Storage is columnar: each
// column keeps its values in one typed vector with a null mask beside it, and
// texts and byte arrays in one buffer per column, so no cell costs a heap
// allocation of its own.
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
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvelnet/table/date_time.h"

namespace ORVELNetLib {

// The nine cell types, each known by its type name.
enum class CellType : std::uint8_t {
  Boolean,    // "System.Boolean"
  Byte,       // "System.Byte"
  Int16,      // "System.Int16"
  Int32,      // "System.Int32"
  Single,     // "System.Single"
  Double,     // "System.Double"
  String,     // "System.String", the default
  ByteArray,  // "System.Byte[]"
  DateTime,   // "System.DateTime"
};

inline constexpr std::u16string_view kDefaultTypeName = u"System.String";

// "System.Int32" for CellType::Int32, and so on.
std::u16string_view TypeName(CellType type);
// The type with exactly this name (case included), or nullopt.
std::optional<CellType> TypeFromName(std::u16string_view name);

using ByteArray = std::vector<std::uint8_t>;

// A cell read without knowing its type; monostate is null.
using CellValue = std::variant<std::monostate, bool, std::uint8_t, std::int16_t, std::int32_t,
                               float, double, std::u16string, ByteArray, DateTime>;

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
// is not the column's.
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
  void Set(int column, const char16_t* value);
  void Set(int column, std::span<const std::uint8_t> value);
  void Set(int column, const ByteArray& value);
  void Set(int column, DateTime value);
  void Set(int column, const CellValue& value);  // monostate sets null
  void SetNull(int column);

  bool IsNull(int column) const;
  bool IsNull(std::u16string_view columnName) const;

  // T is one of bool, std::uint8_t, std::int16_t, std::int32_t, float, double,
  // std::u16string, std::u16string_view (valid until the cell or its column
  // changes), ByteArray, std::span<const std::uint8_t> (likewise), DateTime.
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

  DataTable* table_;
  std::size_t index_;
};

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

  DataTable* table_;
  std::vector<DataColumn> columns_;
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

namespace table_detail {
struct ColumnStore;  // the typed storage of one column (data_table.cc)
}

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

  // Appends a row whose cells are all null and returns it.
  DataRow NewRow();
  // Makes room for `rows` rows without reallocating (a hint).
  void Reserve(std::size_t rows);

  // Approximate bytes held by cells and their buffers.
  std::size_t MemoryUsage() const;

 private:
  friend class DataRow;
  friend class DataColumnCollection;
  friend class DataRowCollection;

  void AdoptCollections();

  std::u16string name_;
  DataColumnCollection columns_{this};
  DataRowCollection rows_{this};
  std::vector<table_detail::ColumnStore> stores_;
  std::size_t rowCount_ = 0;
};

}  // namespace ORVELNetLib
