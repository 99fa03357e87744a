#include "stand-ins/zelmde-engine/core/field.h"

#include <cmath>

namespace zelmde_engine {

double AsDouble(const FieldValue& field, std::string_view what) {
  if (!IsNumber(field.kind)) {
    throw ClientError(ErrorCode::kBadValue,
                      "field " + field.name + " of " + std::string(what) + " must be a number");
  }
  return IsIntegerKind(field.kind) ? static_cast<double>(field.integer) : field.real;
}

std::int64_t AsWhole(const FieldValue& field, std::string_view what) {
  if (IsIntegerKind(field.kind)) return field.integer;
  double value = AsDouble(field, what);
  if (!std::isfinite(value) || std::trunc(value) != value || value < -9.2e18 || value > 9.2e18) {
    throw ClientError(ErrorCode::kBadValue, "field " + field.name + " of " + std::string(what) +
                                                " must be a whole number");
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace zelmde_engine
