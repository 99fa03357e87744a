// What the event baselines take from one MDRFieldVal, handed to a sink in
// another translation unit so that the work cannot be optimised away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvelnet_bench {

struct FieldRead {
  std::int32_t position;
  std::size_t nameLength;
  bool isNull;
  std::int32_t code;
  std::int64_t integer;
  double floating;
  std::size_t textLength;
};

void BaselineSink(const FieldRead& field);

// What the host's record carries for one field, formed the plain way: the
// event's name, the field's name and its text as UTF-16 in strings reused
// from field to field, the value's kind, its member and, for floating
// values, the low 16 bits of the whole part.
struct FormedField {
  std::u16string event;
  std::int32_t position = 0;
  std::u16string name;
  bool isNull = false;
  std::int32_t kind = 0;
  std::int64_t integer = 0;
  double floating = 0.0;
  std::int16_t small = 0;
  std::u16string text;
};

void BaselineSink(const FormedField& field);

}  // namespace orvelnet_bench
