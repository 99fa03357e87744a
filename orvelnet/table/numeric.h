// The numeric facts that the conversions between doubles, 64-bit integers
// and floats share: the bound of the signed 64-bit range as a double, the
// rounding step that x87 needs, and the saturating truncation.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ORVELNetLib::numeric {

// 2^63 as a double: the first double above every std::int64_t. The signed
// 64-bit range is [-kInt64Bound, kInt64Bound).
inline constexpr double kInt64Bound = 9223372036854775808.0;

// Whether `value` truncated toward zero is a std::int64_t (false for NaN).
inline bool FitsInt64(double value) { return value >= -kInt64Bound && value < kInt64Bound; }

// `value` rounded to a 64-bit double. Where the compiler keeps intermediates
// wider (x87 on 32-bit x86), a store to memory does the rounding; elsewhere
// this is the value itself. Every step of a result defined in doubles goes
// through it.
inline double AsDouble(double value) {
#if FLT_EVAL_METHOD != 0
  const volatile double stored = value;
  return stored;
#else
  return value;
#endif
}

// `value` rounded to float. On x87 a cast may stay in a register with excess
// precision, and comparing it with its source would then find every
// conversion exact; a store to memory rounds it.
inline float AsFloat(double value) {
  const volatile float rounded = static_cast<float>(value);
  return rounded;
}

// `value` truncated toward zero, clamped to the std::int64_t range; NaN is 0.
inline std::int64_t TruncateSaturated(double value) {
  if (std::isnan(value)) return 0;
  if (value < -kInt64Bound) return std::numeric_limits<std::int64_t>::min();
  if (value >= kInt64Bound) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

}  // namespace ORVELNetLib::numeric
