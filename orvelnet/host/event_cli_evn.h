// The host library's event records (ORVEL.Base), as libORVELNet fills them.
//
// Ownership: onEvnCliEvn makes one EventCliEvn per delivered event and hands
// the same record to ManagerServerHelper::CliEventServer once per field,
// refilling it in between. The record lives only until the handler returns;
// a receiver that needs a field later copies it.
#pragma once

#include <cstdint>
#include <string>

namespace ORVELBase {

// Which kind of value a delivered field carries. Numbers are fixed by the
// host; 6 marks both 64-bit floats (vDouble) and Unix seconds (vLong).
enum class EnumTypeField : std::int32_t {
  None = 0,  // no conversion: the field is delivered as null
  Bool = 1,
  Byte = 2,
  Small = 3,
  Int = 4,
  Float = 5,
  Double = 6,
  Text = 7,
};

// One field's typed value. Members not written for a field keep what an
// earlier field of the same event left there.
struct ValCliEvn {
  EnumTypeField typeField = EnumTypeField::None;
  bool vBool = false;
  std::uint8_t vByte = 0;
  std::int16_t vSmall = 0;
  std::int32_t vInt = 0;
  std::int64_t vLong = 0;
  double vDouble = 0.0;  // codes 5, 6, 11 and 12, at full precision (vSmall: low 16 bits)
  std::u16string vText;
};

// One event as seen through one of its fields.
struct EventCliEvn {
  std::u16string Evn;
  std::uint64_t ObjEvId = 0;
  std::int32_t FldCount = 0;
  std::int32_t FldCurrent = 0;
  std::u16string NameField;
  bool IsNull = false;
  ValCliEvn FldValue;
};

}  // namespace ORVELBase
