// The native value type codes of result arrays and the cell type each one
// gives its column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/data_table.h"

namespace ORVELNetLib::query_detail {

// The cell type of each native code from 1 (MDT_BOOL) to 12 (MDT_CURRENCY).
// Codes 7 and 8 are both texts; 11 (Unix time in a double) and 12 (currency)
// stay plain doubles: only code 10 becomes a DateTime.
inline constexpr std::array<CellType, 12> kCellTypeOfCode = {
    CellType::Boolean,    // MDT_BOOL
    CellType::Byte,       // MDT_BYTE
    CellType::Int16,      // MDT_SMALL
    CellType::Int32,      // MDT_INT
    CellType::Single,     // MDT_FLOAT
    CellType::Double,     // MDT_DOUBLE
    CellType::String,     // MDT_TEXT
    CellType::String,     // MDT_TEXT2
    CellType::ByteArray,  // MDT_BLOB
    CellType::DateTime,   // MDT_UNIXDT
    CellType::Double,     // MDT_UNIXMDT
    CellType::Double,     // MDT_CURRENCY
};

// The cell type of native code `code`; nullopt for every code outside 1 to
// 12, whose column keeps the default type and whose cells stay null.
constexpr std::optional<CellType> CellTypeOfCode(std::int32_t code) {
  if (code < MDT_BOOL || code > MDT_CURRENCY) return std::nullopt;
  return kCellTypeOfCode[static_cast<std::size_t>(code - MDT_BOOL)];
}

}  // namespace ORVELNetLib::query_detail
