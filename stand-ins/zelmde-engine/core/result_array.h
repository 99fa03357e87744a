// Result arrays: the MDArray records that MDACreate hands out, their field
// descriptors (MDRField) and records (MDRData), and the values behind them.
//
// An array is a real MDArray (Type.FldCount at its declared offset) followed
// by the engine's own data; its reserved bytes hold a tag and the address of
// that data. Its MDRData records are an allocation of one record per row that
// is never written (so a large one costs address space, not memory): a
// record is known by its address, within the records of one array, so the
// readers find a value from the two pointers they are given.
// Values are stored column by column in 8-byte slots; texts and blobs live in
// one byte arena, each followed by a NUL byte, valid until MDADestroy.
//
// Ownership: the registry owns every array from MDACreate to MDADestroy. A
// statement that will fill an array holds a shared reference, so an array
// destroyed early is filled harmlessly and freed afterwards.
// Threads: the registry is thread-safe. One array is filled by one thread and
// must not be read while it is being filled, nor destroyed while it is read;
// any number of threads may read filled arrays at once (reading writes
// nothing but each thread's own memory of the last records it found).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/native/zelmde.h"

namespace zelmde_engine {

class ResultArray;

// The class of a collected value: the five kinds of cell a result holds.
// Every backend maps its own types onto them (a backend whose numbers
// coincide checks that they do).
enum ValueClass : std::uint8_t {
  kIntegerClass = 1,
  kRealClass = 2,
  kTextClass = 3,
  kBlobClass = 4,
  kNullClass = 5,
};

// The value of one cell while a result is being collected.
union Slot {
  std::int64_t integer;
  double real;
  struct {
    std::uint32_t offset;  // into the arena
    std::uint32_t length;  // bytes, without the NUL that follows
  } bytes;
};

// What the values of one column need, gathered while they are collected.
struct ColumnStats {
  bool hasInteger = false, hasReal = false, hasText = false, hasBlob = false;
  bool allWhole = true;        // every number is a whole number
  bool allFloatExact = true;   // every number survives a trip through float
  bool allDoubleExact = true;  // every integer is exact as a double
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();

  // Counts one value of class `valueClass` (a ValueClass).
  void Add(std::uint8_t valueClass, const Slot& slot) {
    switch (valueClass) {
      case kIntegerClass:
        AddInteger(slot.integer);
        break;
      case kRealClass:
        AddReal(slot.real);
        break;
      case kTextClass:
        hasText = true;
        break;
      case kBlobClass:
        hasBlob = true;
        break;
      default:
        break;
    }
  }
  void AddInteger(std::int64_t v) {
    hasInteger = true;
    low = std::min(low, v);
    high = std::max(high, v);
    bool exact = v >= -(std::int64_t{1} << 53) && v <= (std::int64_t{1} << 53);
    allDoubleExact = allDoubleExact && exact;
    allFloatExact = allFloatExact && exact &&
                    static_cast<double>(static_cast<float>(v)) == static_cast<double>(v);
  }
  // Cheaper forms for a column whose declared code is known, keeping what
  // settling reads for that code: allFloatExact matters only to FLOAT and
  // untyped columns, and to DOUBLE and CURRENCY ones only the classes and
  // allDoubleExact (ChooseCode in result_array.cc). For BOOLEAN to INT and
  // DATETIME:
  void AddIntegerToWhole(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) [[unlikely]] {
      AddInteger(v);
      return;
    }
    hasInteger = true;  // exact as a double: allDoubleExact stays
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // For DOUBLE and CURRENCY:
  void AddIntegerToDouble(std::int64_t v) {
    hasInteger = true;
    allDoubleExact =
        allDoubleExact && v >= -(std::int64_t{1} << 53) && v <= (std::int64_t{1} << 53);
  }
  void AddRealToDouble() { hasReal = true; }

  void AddReal(double v) {
    hasReal = true;
    if (std::isfinite(v) && std::trunc(v) == v && v >= -9223372036854775808.0 &&
        v < 9223372036854775808.0) {
      auto i = static_cast<std::int64_t>(v);
      low = std::min(low, i);
      high = std::max(high, i);
    } else {
      allWhole = false;
    }
    if (!std::isnan(v) && static_cast<double>(static_cast<float>(v)) != v) {
      allFloatExact = false;
    }
  }
};

// One column of a result as it is collected, before its type code is fixed.
struct ResultColumn {
  std::string name;      // ANSI, at most 87 bytes
  int declaredCode = 0;  // from the declared type; 0 for expressions
  int code = 0;          // the final MDValueType code
  std::vector<Slot> slots;
  std::vector<std::uint8_t> classes;  // a ValueClass per row
  ColumnStats stats;
};

// The records a thread found last: [begin, begin + bytes) of `array`, valid
// while the generation of records is `generation` (see ResultArray).
struct LastRecords {
  std::uintptr_t begin = 0;
  std::uintptr_t bytes = 0;
  ResultArray* array = nullptr;
  std::uint64_t generation = 0;
};

class ResultArray {
 public:
  ResultArray();
  ~ResultArray();
  ResultArray(const ResultArray&) = delete;
  ResultArray& operator=(const ResultArray&) = delete;

  MDArray* native() { return &header_; }

  // Replaces the contents: the columns with their final codes, `rows` rows,
  // and the arena the byte slots point into.
  void Assign(std::vector<ResultColumn> columns, std::size_t rows, std::string arena);
  // Empties the array: no fields, no records.
  void Clear();

  std::int32_t RecordCount() const { return static_cast<std::int32_t>(recordCount_); }
  MDRData* Record(std::int32_t n);
  MDRField* Field(std::uint32_t n);

  // The reader behind every MDRGet*: the cell of (field, record).
  struct Cell {
    int code;
    bool null;
    const Slot* slot;
  };
  // False when `field` is not one of this array's descriptors or `row` not
  // one of its records. Inline: every reader of every cell comes here.
  bool Locate(const MDRField* field, std::uint32_t row, Cell& cell) const {
    // Addresses compared as integers: a foreign pointer is not ours, never UB
    // (one below the first wraps to a large offset).
    std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(field) - reinterpret_cast<std::uintptr_t>(fields_.data());
    if (offset >= fieldBytes_ || row >= recordCount_) return false;
    std::size_t index = offset / sizeof(MDRField);
    if (index * sizeof(MDRField) != offset) return false;
    const ColumnView& column = views_[index];
    cell.code = column.code;
    cell.null = column.classes[row] == kNullClass;
    cell.slot = column.slots + row;
    return true;
  }
  const char* Bytes(const Slot& slot) const { return arena_.data() + slot.bytes.offset; }

  // The array behind a native pointer, or null when it is none of ours.
  static ResultArray* FromNative(const void* header);
  // The array whose records `record` is one of (its row in `row`), or null.
  // Inline: every reader of every cell comes here. Each thread remembers the
  // records of the last array it found; any array losing its records
  // forgets that for all threads (a new generation).
  static ResultArray* FromRecord(const MDRData* record, std::uint32_t& row) {
    if (!record) return nullptr;
    const LastRecords& last = lastRecords_;
    // Addresses compared as integers: a foreign pointer is not ours, never UB.
    std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(record) - last.begin;
    if (last.generation != recordsGeneration_.load(std::memory_order_acquire) ||
        offset >= last.bytes) [[unlikely]] {
      return FromRecordSlow(record, row);
    }
    if (offset % sizeof(MDRData) != 0) return nullptr;
    row = static_cast<std::uint32_t>(offset / sizeof(MDRData));
    return last.array;
  }

 private:
  static ResultArray* FromRecordSlow(const MDRData* record, std::uint32_t& row);
  // Adds or removes this array's records in the registry of records.
  void RegisterRecords();
  void UnregisterRecords();

  static inline thread_local LastRecords lastRecords_;
  static inline std::atomic<std::uint64_t> recordsGeneration_{1};

  // What Locate reads of a column, side by side for all columns.
  struct ColumnView {
    int code;
    const std::uint8_t* classes;
    const Slot* slots;
  };

  MDArray header_;  // first member: its address is the array's handle
  std::vector<MDRField> fields_;
  std::uintptr_t fieldBytes_ = 0;  // of fields_
  std::vector<ResultColumn> columns_;
  std::vector<ColumnView> views_;  // of columns_
  // Never written nor read: only their addresses serve (see above).
  std::unique_ptr<MDRData[]> records_;
  std::size_t recordCount_ = 0;
  std::string arena_;
};

// A column's name as a field descriptor holds it: `utf8` (null reads as
// "") in the ANSI code page, cut to the descriptor's 87 bytes, never inside
// a UTF-8 sequence when the code page is UTF-8.
std::string FieldName(const char* utf8);

// Gives each column a name no other column has, ignoring ASCII case as SQL
// does (a join or a SELECT * over two tables names several ID): the first
// keeps its name, each later one takes the first free of NAME_2, NAME_3, ...
// (cut to fit the descriptor). ResultArray::Assign applies it.
void MakeNamesUnique(std::vector<ResultColumn>& columns);

// Registry of the live arrays.
std::shared_ptr<ResultArray> CreateArray();
// The live array of `handle`, or null.
std::shared_ptr<ResultArray> FindArray(const MDArray* handle);
// Removes the array; false when `handle` is not a live array.
bool DestroyArray(const MDArray* handle);

// The MDValueType code of a declared column type, 0 for none or an unknown
// one. BOOLEAN 1, TINYINT 2, SMALLINT 3, INT/INTEGER 4, FLOAT 5, REAL/DOUBLE
// 6, TEXT/VARCHAR/CHAR 7, BLOB 9, DATETIME 10, CURRENCY 12.
int CodeOfDeclaredType(std::string_view declared);

// The one range of date-times (code 10): whole Unix seconds within 32 bits,
// what MDRGetAsUnixDT delivers. Archive tables refuse other times on writing.
inline constexpr std::int64_t kFirstDateTime = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kLastDateTime = std::numeric_limits<std::int32_t>::max();
inline constexpr const char* kDateTimeRangeText =
    "(whole Unix seconds from 1901-12-13 20:45:52 to 2038-01-19 03:14:07 UTC)";

// The code that can carry every value collected for `column` without loss:
// the declared code where all values fit, else a wider one (an integer column
// with values beyond 32 bits becomes 6, any value a double cannot hold
// exactly text). A DATETIME column is always code 10: a value outside its
// range (or not a number) throws ClientError (code 3) naming the
// column, rather than giving the column another code in this result than in
// the next. Converts the slots to the code.
void SettleColumn(ResultColumn& column, std::string& arena);

// The same rule for one value of class `valueClass` (a ValueClass):
// returns its code and converts the slot (texts of numbers go to `arena`).
int SettleValue(int declaredCode, int valueClass, Slot& slot, std::string& arena);

}  // namespace zelmde_engine
