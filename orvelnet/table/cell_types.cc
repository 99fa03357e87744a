// The cell types by name: the one table that maps each to its type name.
#include "orvelnet/table/cell_types.h"

#include <array>

namespace ORVELNetLib {
namespace {

struct NamedType {
  CellType type;
  std::u16string_view name;
};

// Both lookups below scan these rows by field, so their order does not matter, but a CellType
// without a row would be reported under the default name and could not be found by its own.
constexpr std::array<NamedType, 9> kTypeNames = {{
    {CellType::Boolean, u"System.Boolean"},
    {CellType::Byte, u"System.Byte"},
    {CellType::Int16, u"System.Int16"},
    {CellType::Int32, u"System.Int32"},
    {CellType::Single, u"System.Single"},
    {CellType::Double, u"System.Double"},
    {CellType::String, u"System.String"},
    {CellType::ByteArray, u"System.Byte[]"},
    {CellType::DateTime, u"System.DateTime"},
}};

}  // namespace

// Boolean is left out although it shares the byte vector with Byte, so numeric conversion does not
// reach Boolean columns.
bool IsNumeric(CellType type) {
  switch (type) {
    case CellType::Byte:
    case CellType::Int16:
    case CellType::Int32:
    case CellType::Single:
    case CellType::Double:
      return true;
    default:
      return false;
  }
}

// ---- Type names ----

std::u16string_view TypeName(CellType type) {
  for (const NamedType& named : kTypeNames) {
    if (named.type == type) return named.name;
  }
  // Reached only by a value that is none of the nine enumerators.
  return kDefaultTypeName;
}

std::optional<CellType> TypeFromName(std::u16string_view name) {
  for (const NamedType& named : kTypeNames) {
    if (named.name == name) return named.type;
  }
  return std::nullopt;
}

}  // namespace ORVELNetLib
