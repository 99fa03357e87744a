// The fields a client sets on a statement, and the failures the engine
// detects in them itself. Storage-neutral: every backend's plans read fields
// through these helpers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "stand-ins/zelmde-engine/core/errors.h"

namespace zelmde_engine {

// A failure the engine detects itself (a missing field, a value of the wrong
// kind, a name the schema lacks), with the code it reports.
class ClientError : public std::runtime_error {
 public:
  ClientError(ErrorCode code, std::string text)
      : std::runtime_error(std::move(text)), code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

// One field as the client set it.
struct FieldValue {
  enum class Kind : std::uint8_t {
    kBool,
    kByte,
    kInt,
    kFloat,
    kDouble,
    kUnixDT,
    kUnixMDT,
    kText,
    kBlob
  };
  std::string name;      // UTF-8
  std::string nameAnsi;  // as it came, to see that the next row's is the same
  // The field's place in the procedure `tagFor` (see db_client.cc), once known.
  std::int8_t tag = -1;
  std::int8_t tagFor = -1;
  // The bind slot a plan found for this field's name, and the plan it is of;
  // reset whenever the name changes or a plan goes.
  int slot = -1;
  const void* slotOf = nullptr;
  Kind kind = Kind::kInt;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // UTF-8 text or blob bytes
};

inline bool IsNumber(FieldValue::Kind kind) {
  return kind != FieldValue::Kind::kText && kind != FieldValue::Kind::kBlob;
}
inline bool IsIntegerKind(FieldValue::Kind kind) {
  using Kind = FieldValue::Kind;
  return kind == Kind::kBool || kind == Kind::kByte || kind == Kind::kInt || kind == Kind::kUnixDT;
}

// Throw the refusals of AsDouble and AsWhole (kept out of line).
[[noreturn]] void ThrowNotANumber(const FieldValue& field, std::string_view what);
std::int64_t WholeFromFloating(const FieldValue& field, std::string_view what);

// The field as a double; `what` names the statement for the error text.
// Throws ClientError when it is no number.
inline double AsDouble(const FieldValue& field, std::string_view what) {
  if (IsIntegerKind(field.kind)) return static_cast<double>(field.integer);
  if (!IsNumber(field.kind)) ThrowNotANumber(field, what);
  return field.real;
}

// The field as a whole number. Throws ClientError when it is none.
inline std::int64_t AsWhole(const FieldValue& field, std::string_view what) {
  if (IsIntegerKind(field.kind)) return field.integer;
  return WholeFromFloating(field, what);
}

}  // namespace zelmde_engine
