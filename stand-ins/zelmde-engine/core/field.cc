/*
 * Holds the out-of-line parts of the inline AsDouble and AsWhole: the refusal and the checked
 * conversion of floating fields.
 */
#include "stand-ins/zelmde-engine/core/field.h"

#include <cmath>

namespace zelmde_engine {

void ThrowNotANumber(const FieldValue& field, std::string_view what) {
  throw ClientError(ErrorCode::kBadValue,
                    "field " + field.name + " of " + std::string(what) + " must be a number");
}

std::int64_t WholeFromFloating(const FieldValue& field, std::string_view what) {
  double value = AsDouble(field, what);
  // Both bounds lie inside the int64 range (about 9.223e18), so the cast below is defined. 3.0
  // gives 3; 3.5, NaN and infinity are refused.
  if (!std::isfinite(value) || std::trunc(value) != value || value < -9.2e18 || value > 9.2e18) {
    throw ClientError(ErrorCode::kBadValue, "field " + field.name + " of " + std::string(what) +
                                                " must be a whole number");
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace zelmde_engine
