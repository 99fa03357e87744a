// The nine cell types of the table model, each known by its type name, and
// the value of a cell read without knowing its type.
//
// Threads: constants and pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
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
// True for the five number types (Byte, Int16, Int32, Single, Double).
bool IsNumeric(CellType type);

using ByteArray = std::vector<std::uint8_t>;

// A cell read without knowing its type; monostate is null.
using CellValue = std::variant<std::monostate, bool, std::uint8_t, std::int16_t, std::int32_t,
                               float, double, std::u16string, ByteArray, DateTime>;

}  // namespace ORVELNetLib
