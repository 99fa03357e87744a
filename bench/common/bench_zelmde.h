// bench-zelmde: the one ZelMDE of the library's benchmarks, a library of its
// own so that every call stays a real, out-of-line call, as the native
// library's are. The writer's and the event client's calls are no-ops that
// report success; result arrays of generated values are served through
// getters that, as the native library's would, find the value from the field
// descriptor and the record, check the field's type and write the value.
//
// Ownership: MakeArray's array is the caller's until MDADestroy.
// Threads: arrays may be read from any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvelnet/native/zelmde.h"

namespace bench_zelmde {

// "tag0" to "tag999".
const std::vector<std::string>& DefaultTexts();

// An array of `records` records whose fields have these native codes.
// Values depend only on the record number r: codes 1 to 6 hold r in the
// field's type (bool r odd, byte r mod 256, small r mod 30000, float r / 2,
// double r / 4), code 10 the Unix time 1,200,000,000 + r, 11 and 12 doubles,
// codes 7 and 8 the texts in turn (texts[r mod texts.size()], ANSI bytes
// without a NUL; by default "tag" followed by r mod 1000), code 9 the same
// bytes.
MDArray* MakeArray(const std::vector<std::int32_t>& codes, std::int32_t records,
                   const std::vector<std::string>& texts = DefaultTexts());

// "F0", "F1", ...: the name MakeArray gives field i.
std::string FieldName(std::size_t i);

}  // namespace bench_zelmde
