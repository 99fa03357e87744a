// The typed storage of one DataTable column. Internal to the table model; it
// lives in a header so that the hot setters and getters of DataRow inline.
//
// Ownership: a ColumnStore belongs to its DataTable. Threads: as its table.
// Failure: std::bad_alloc passes through; nothing else is thrown here (the
// table model checks types and indexes before it calls in).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvelnet/table/cell_types.h"
#include "orvelnet/table/date_time.h"
#include "orvelnet/table/uninitialized_allocator.h"
#include "orvelnet/text/ansi.h"
#include "orvelnet/text/ascii.h"

// The few functions on the per-cell path of building and reading a table are
// forced inline: the compiler's own estimate keeps them out of a caller's
// loop that has a dozen of them, and a call per cell doubles the cost of a
// cell.
#if defined(__GNUC__) || defined(__clang__)
#define ORVELNET_CELL_INLINE [[gnu::always_inline]] inline
#else
#define ORVELNET_CELL_INLINE inline
#endif

namespace ORVELNetLib {
namespace table_detail {

// Where one cell's characters or bytes lie in its column's buffer.
struct Extent {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The texts of a column: all characters in one buffer, one extent per cell.
// The buffer is a std::u16string so that decoders append straight into it.
struct TextCells {
  std::vector<Extent> extents;
  std::u16string units;
};

// The byte arrays of a column, stored like its texts.
struct ByteCells {
  std::vector<Extent> extents;
  std::vector<std::uint8_t> units;
};

// Whether `text` holds U+0000: one pass without a branch per unit.
ORVELNET_CELL_INLINE bool HoldsNul(std::u16string_view text) {
  bool nul = false;
  for (const char16_t unit : text) nul |= unit == 0;
  return nul;
}

// Appends `value`; the reallocation stays out of line so that the append
// itself is small enough to inline into a caller's loop.
template <typename Vector, typename T>
[[gnu::noinline]] void AppendGrowing(Vector& vector, const T& value) {
  vector.push_back(value);
}
template <typename Vector, typename T>
ORVELNET_CELL_INLINE void Append(Vector& vector, const T& value) {
  if (vector.size() != vector.capacity()) [[likely]] {
    vector.push_back(value);  // the compiler sees there is room: no reallocation path
  } else {
    AppendGrowing(vector, value);
  }
}

// The values of a fixed-width column. Its allocator lets a writer that sets
// every slot in one pass size the vector first without zero-filling it
// (ColumnStore::OpenSlots); every other path writes each slot it makes.
template <typename T>
using ValueVector = std::vector<T, UninitializedAllocator<T>>;

// One vector per fixed-width storage type, chosen at compile time by the
// setter's or getter's type; a column uses the one of its CellType and leaves
// the others empty. Boolean and Byte share the byte vector (a Boolean is
// stored as 0 or 1).
using FixedCells =
    std::tuple<ValueVector<std::uint8_t>, ValueVector<std::int16_t>, ValueVector<std::int32_t>,
               ValueVector<float>, ValueVector<double>, ValueVector<DateTime>>;

// One column's cells. The first `stored` rows have a value slot each (the
// column's value vector, or its extents, has exactly `stored` entries); the
// rows of the table at or past `stored` are null: a column grows only when a
// cell is set, so NewRow costs nothing per column and a column added to a
// table with rows starts with every cell null.
// The null mask (one byte per stored row, 1 for null) exists only once a
// stored row is null (`masked`); until then every stored row holds a value,
// so a column filled in row order without nulls costs exactly its values.
struct ColumnStore {
  explicit ColumnStore(CellType columnType) : type(columnType) {}

  ORVELNET_CELL_INLINE bool IsNull(std::size_t row) const {
    return row >= stored || (masked && nulls[row] != 0);
  }

  void SetNull(std::size_t row) {
    if (row >= stored) return;
    if (!masked) MaterializeNulls();
    nulls[row] = 1;
  }

  // The value vector of storage type T.
  template <typename T>
  ValueVector<T>& Values() {
    return std::get<ValueVector<T>>(fixed);
  }
  template <typename T>
  const ValueVector<T>& Values() const {
    return std::get<ValueVector<T>>(fixed);
  }

  // REQUIRES: T is the column's storage type.
  template <typename T>
  ORVELNET_CELL_INLINE void PutValue(std::size_t row, T value) {
    ValueVector<T>& values = Values<T>();
    if (row == stored && !masked) [[likely]] {
      Append(values, value);
      ++stored;
      return;
    }
    if (row >= stored) GrowTo(row + 1);  // the new row null, its value slot default
    values[row] = value;
    if (masked) nulls[row] = 0;
  }

  // REQUIRES: T is the column's storage type, !IsNull(row).
  template <typename T>
  T GetValue(std::size_t row) const {
    assert(!IsNull(row));
    return Values<T>()[row];
  }

  // REQUIRES: a String column. `text` may point into this column's buffer.
  ORVELNET_CELL_INLINE void PutText(std::size_t row, std::u16string_view text) {
    assert(type == CellType::String);
    if (HoldsNul(text)) [[unlikely]]
      mayHoldNul = true;
    if (row == stored && !masked) [[likely]] {
      const Extent extent{texts.units.size(), text.size()};
      texts.units.append(text);       // basic_string::append copes with its own characters
      Append(texts.extents, extent);  // on failure the appended units stay unused
      ++stored;
      return;
    }
    PutTextElsewhere(row, text);
  }

  // Stores the text of `bytes` when they are all ASCII and `row` is the next
  // row without a null mask, widened straight into the buffer, and returns
  // true; else returns false and changes nothing. REQUIRES: a String column.
  ORVELNET_CELL_INLINE bool PutAsciiText(std::size_t row, std::string_view bytes) {
    assert(type == CellType::String);
    if (row != stored || masked) return false;
    std::u16string& units = texts.units;
    const std::size_t offset = units.size();
    units.resize(offset + bytes.size());
    if (!text_detail::WidenAsciiInto(bytes.data(), bytes.size(), units.data() + offset))
        [[unlikely]] {
      units.resize(offset);  // shrinking never throws
      return false;
    }
    Append(texts.extents, Extent{offset, bytes.size()});  // on failure the units stay unused
    ++stored;
    return true;
  }

  // Sets the text of these ANSI bytes (all of them), decoded in `codePage`
  // straight into the buffer. ASCII in the system code page, which means
  // the same characters in every system code page, is widened inline.
  // REQUIRES: a String column.
  ORVELNET_CELL_INLINE void PutAnsi(std::size_t row, std::string_view bytes,
                                    const CodePage& codePage) {
    if (!bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr) [[unlikely]]
      mayHoldNul = true;  // a NUL byte decodes to U+0000
    PutAnsiWithoutNul(row, bytes, codePage);
  }
  // PutAnsi of bytes that hold no NUL byte (REQUIRES), such as a text read up
  // to its NUL.
  ORVELNET_CELL_INLINE void PutAnsiWithoutNul(std::size_t row, std::string_view bytes,
                                              const CodePage& codePage) {
    if (codePage.Name().empty() && PutAsciiText(row, bytes)) [[likely]]
      return;
    PutAnsiDecoded(row, bytes, codePage);
  }
  void PutAnsiDecoded(std::size_t row, std::string_view bytes, const CodePage& codePage);

  // REQUIRES: a String column, !IsNull(row). Valid until the column changes.
  std::u16string_view GetText(std::size_t row) const {
    assert(type == CellType::String && !IsNull(row));
    const Extent extent = texts.extents[row];
    return std::u16string_view(texts.units.data() + extent.offset, extent.length);
  }

  // REQUIRES: a ByteArray column. `bytes` may point into this column's buffer.
  void PutBytes(std::size_t row, const std::uint8_t* bytes, std::size_t size);

  // REQUIRES: a ByteArray column, !IsNull(row). Valid until the column changes.
  std::span<const std::uint8_t> GetBytes(std::size_t row) const {
    assert(type == CellType::ByteArray && !IsNull(row));
    const Extent extent = blobs.extents[row];
    return std::span<const std::uint8_t>(blobs.units.data() + extent.offset, extent.length);
  }

  // Records that the units from `offset` to the end of the text buffer, just
  // appended, are the text of `row`. REQUIRES: a String column.
  ORVELNET_CELL_INLINE void AdoptAppendedText(std::size_t row, std::size_t offset) {
    assert(type == CellType::String);
    const Extent extent{offset, texts.units.size() - offset};
    if (row == stored && !masked) [[likely]] {
      Append(texts.extents, extent);
      ++stored;
      return;
    }
    AdoptAppendedTextElsewhere(row, extent);
  }

  // Gives a fixed-width column that stores no row yet a value slot for each
  // of `rows` rows, none of them written, and returns the first slot (of the
  // column's storage type); null, and nothing done, for a String or
  // ByteArray column. Every slot must then be written through that pointer
  // or made null (SetNull) before anything reads or copies the column. For
  // a writer that fills every cell of a new table in one pass and so skips
  // the per-cell bookkeeping of PutValue. REQUIRES: stored == 0.
  void* OpenSlots(std::size_t rows);

  // Makes room for `rows` rows without reallocating.
  void Reserve(std::size_t rows);
  // Bytes held by this column's buffers, capacities included.
  std::size_t MemoryUsage() const;
  // A copy whose text and byte buffers hold exactly the live cells.
  ColumnStore CompactCopy() const;

  // Gives the column `rows` value slots, the new ones null. REQUIRES: rows > stored.
  void GrowTo(std::size_t rows);
  // Creates the null mask, every stored row holding a value.
  void MaterializeNulls();
  // PutText for any row but the next one (or with a null mask).
  void PutTextElsewhere(std::size_t row, std::u16string_view text);
  // AdoptAppendedText likewise.
  void AdoptAppendedTextElsewhere(std::size_t row, Extent extent);

  // Whether a text holding U+0000 may be stored: false until one was, and
  // true from then on, also once it has been set again (a String column).
  bool mayHoldNul = false;
  CellType type;
  bool masked = false;
  std::size_t stored = 0;
  std::vector<std::uint8_t> nulls;  // stored entries once masked, else empty
  FixedCells fixed;
  TextCells texts;
  ByteCells blobs;
};

}  // namespace table_detail
}  // namespace ORVELNetLib
