#include "orvelnet/table/column_store.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "orvelnet/table/data_table.h"
#include "orvelnet/table/huge_pages.h"

namespace ORVELNetLib::table_detail {
namespace {

template <typename Vector>
std::size_t CapacityBytes(const Vector& vector) {
  return vector.capacity() * sizeof(typename Vector::value_type);
}

// Calls `f` with the storage the column's type uses: its value vector, or
// its TextCells or ByteCells.
template <typename Store, typename F>
decltype(auto) WithStorage(Store& store, F&& f) {
  switch (store.type) {
    case CellType::Boolean:
    case CellType::Byte:
      return f(store.template Values<std::uint8_t>());
    case CellType::Int16:
      return f(store.template Values<std::int16_t>());
    case CellType::Int32:
      return f(store.template Values<std::int32_t>());
    case CellType::Single:
      return f(store.template Values<float>());
    case CellType::Double:
      return f(store.template Values<double>());
    case CellType::DateTime:
      return f(store.template Values<DateTime>());
    case CellType::String:
      return f(store.texts);
    case CellType::ByteArray:
      break;
  }
  return f(store.blobs);
}

// Whether `pointer` lies inside the storage of `units`; std::less gives a
// total order even between pointers into different objects.
template <typename Units, typename Unit>
bool PointsInto(const Units& units, const Unit* pointer) {
  const std::less<const Unit*> before;
  const Unit* begin = units.data();
  return !before(pointer, begin) && before(pointer, begin + units.capacity());
}

// The cells of a text or byte store with exactly the live units, in row order.
template <typename Cells>
Cells Compacted(const Cells& cells, const ColumnStore& store) {
  Cells copy;
  std::size_t live = 0;
  for (std::size_t row = 0; row < store.stored; ++row) {
    if (!store.IsNull(row)) live += cells.extents[row].length;
  }
  copy.extents.reserve(store.stored);
  copy.units.reserve(live);
  for (std::size_t row = 0; row < store.stored; ++row) {
    const Extent extent = cells.extents[row];
    const std::size_t length = store.IsNull(row) ? 0 : extent.length;
    copy.extents.push_back(Extent{copy.units.size(), length});
    copy.units.insert(copy.units.end(), cells.units.begin() + extent.offset,
                      cells.units.begin() + extent.offset + length);
  }
  return copy;
}

template <typename Storage>
constexpr bool kVariableLength = requires(Storage storage) {
  storage.extents;
};

}  // namespace

void ColumnStore::MaterializeNulls() {
  nulls.assign(stored, 0);
  masked = true;
}

void ColumnStore::GrowTo(std::size_t rows) {
  assert(rows > stored);
  // Room first, so that the mask and the values grow together or not at
  // all; geometric, so that setting every other row stays linear.
  const auto makeRoom = [rows](auto& vector) {
    if (rows > vector.capacity()) vector.reserve(std::max(rows, 2 * vector.capacity()));
  };
  makeRoom(nulls);
  WithStorage(*this, [&](auto& storage) {
    if constexpr (kVariableLength<std::decay_t<decltype(storage)>>) {
      makeRoom(storage.extents);
      storage.extents.resize(rows, Extent{storage.units.size(), 0});
    } else {
      makeRoom(storage);
      storage.resize(rows, typename std::decay_t<decltype(storage)>::value_type{});
    }
  });
  if (!masked) MaterializeNulls();  // within the room made above: cannot fail
  nulls.resize(rows, 1);
  stored = rows;
}

void ColumnStore::PutTextElsewhere(std::size_t row, std::u16string_view text) {
  if (row >= stored) {
    // A new slot: its place in the buffer is empty, so the text is appended.
    const std::size_t offset = texts.units.size();
    texts.units.append(text);
    AdoptAppendedText(row, offset);
    return;
  }
  Extent& extent = texts.extents[row];
  if (text.size() <= extent.length) {
    // The cell's old place is its own and long enough; the new text may
    // overlap it (a part of the same cell), hence move, not copy.
    std::char_traits<char16_t>::move(texts.units.data() + extent.offset, text.data(), text.size());
    extent.length = text.size();
  } else {
    const std::size_t offset = texts.units.size();
    texts.units.append(text);
    extent = Extent{offset, text.size()};
  }
  if (masked) nulls[row] = 0;
}

void ColumnStore::PutAnsiDecoded(std::size_t row, std::string_view bytes,
                                 const CodePage& codePage) {
  const std::size_t offset = texts.units.size();
  try {
    codePage.DecodeAppend(bytes, texts.units);
  } catch (...) {
    texts.units.resize(offset);  // shrinking never throws
    throw;
  }
  AdoptAppendedText(row, offset);
}

void ColumnStore::AdoptAppendedTextElsewhere(std::size_t row, Extent extent) {
  if (row >= stored) GrowTo(row + 1);
  texts.extents[row] = extent;  // an old place stays unused
  if (masked) nulls[row] = 0;
}

void ColumnStore::PutBytes(std::size_t row, const std::uint8_t* bytes, std::size_t size) {
  assert(type == CellType::ByteArray);
  if (size != 0 && PointsInto(blobs.units, bytes)) {
    // Bytes of this very column: growing the buffer would move them.
    const std::vector<std::uint8_t> copy(bytes, bytes + size);
    PutBytes(row, copy.data(), copy.size());
    return;
  }
  if (row == stored && !masked) {
    const Extent extent{blobs.units.size(), size};
    blobs.units.insert(blobs.units.end(), bytes, bytes + size);
    Append(blobs.extents, extent);  // on failure the inserted bytes stay unused
    ++stored;
    return;
  }
  if (row >= stored) GrowTo(row + 1);
  Extent& extent = blobs.extents[row];
  if (size <= extent.length) {
    if (size != 0) std::memcpy(blobs.units.data() + extent.offset, bytes, size);
    extent.length = size;
  } else {
    const std::size_t offset = blobs.units.size();
    blobs.units.insert(blobs.units.end(), bytes, bytes + size);
    extent = Extent{offset, size};
  }
  if (masked) nulls[row] = 0;
}

void* ColumnStore::OpenSlots(std::size_t rows) {
  assert(stored == 0 && !masked);
  return WithStorage(*this, [&](auto& storage) -> void* {
    if constexpr (kVariableLength<std::decay_t<decltype(storage)>>) {
      return nullptr;
    } else {
      storage.resize(rows);  // the values unwritten: the caller writes each one
      stored = rows;
      return storage.data();
    }
  });
}

void ColumnStore::Reserve(std::size_t rows) {
  if (masked) nulls.reserve(rows);
  WithStorage(*this, [rows](auto& storage) {
    if constexpr (kVariableLength<std::decay_t<decltype(storage)>>) {
      storage.extents.reserve(rows);
      PreferHugePages(storage.extents.data(), CapacityBytes(storage.extents));
    } else {
      storage.reserve(rows);
      PreferHugePages(storage.data(), CapacityBytes(storage));
    }
  });
}

std::size_t ColumnStore::MemoryUsage() const {
  return CapacityBytes(nulls) + WithStorage(*this, [](const auto& storage) -> std::size_t {
           if constexpr (kVariableLength<std::decay_t<decltype(storage)>>) {
             return CapacityBytes(storage.extents) + CapacityBytes(storage.units);
           } else {
             return CapacityBytes(storage);
           }
         });
}

ColumnStore ColumnStore::CompactCopy() const {
  ColumnStore copy(type);
  copy.mayHoldNul = mayHoldNul;
  copy.masked = masked;
  copy.stored = stored;
  copy.nulls = nulls;
  switch (type) {
    case CellType::String:
      copy.texts = Compacted(texts, *this);
      break;
    case CellType::ByteArray:
      copy.blobs = Compacted(blobs, *this);
      break;
    default:
      copy.fixed = fixed;  // the unused vectors are empty
      break;
  }
  return copy;
}

}  // namespace ORVELNetLib::table_detail
