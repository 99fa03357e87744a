// The stored form of an event's fields in the event log's FIELDS column: a
// version byte, a field count, then per field its name, type code, null flag
// and value (8 bytes for numbers, length and bytes for texts and blobs), all
// little-endian. Only this engine writes and reads it.
//
// Failure: Decode throws std::runtime_error for a blob it did not write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelmde_engine {

struct EventField {
  std::string name;  // UTF-8, at most 63 bytes
  std::int32_t code = 0;
  bool null = false;
  std::int64_t integer = 0;  // codes 1 to 4 and 10
  double real = 0;           // codes 5, 6, 11 and 12
  std::string bytes;         // codes 7 and 9, UTF-8 for texts
};

std::string EncodeEventFields(const std::vector<EventField>& fields);
std::vector<EventField> DecodeEventFields(std::string_view blob);

}  // namespace zelmde_engine
