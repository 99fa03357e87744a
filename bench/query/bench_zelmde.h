// bench-zelmde: a small ZelMDE for the query benchmark. It serves result
// arrays of generated values through out-of-line getters, as the native
// library would: a getter finds its value from the field descriptor and the
// record, checks the field's type and writes the value. Every other function
// of ZelMDE is a no-op that reports success.
//
// Ownership: MakeArray's array is the caller's until MDADestroy.
// Threads: arrays may be read from any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvelnet/native/zelmde.h"

namespace bench_zelmde {

// An array of `records` records whose fields have these native codes.
// Values depend only on the record number r: codes 1 to 6 hold r in the
// field's type (bool r odd, byte r mod 256, small r mod 30000, float r / 2,
// double r / 4), code 10 the Unix time 1,200,000,000 + r, 11 and 12 doubles,
// codes 7 and 8 short ASCII texts "tag" followed by r mod 1000, code 9 the
// same bytes.
MDArray* MakeArray(const std::vector<std::int32_t>& codes, std::int32_t records);

// "F0", "F1", ...: the name MakeArray gives field i.
std::string FieldName(std::size_t i);

}  // namespace bench_zelmde
