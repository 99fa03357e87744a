// What the event baseline reads from one MDRFieldVal, handed to a sink in
// another translation unit so that the reads cannot be optimised away.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace orvelnet_bench
