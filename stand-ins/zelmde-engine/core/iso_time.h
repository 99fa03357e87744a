// The ISO 8601 times that the SQL function ARCH_TIME takes on every backend,
// read into Unix seconds: a date (2024-03-10), optionally a time after a T
// or a blank (12:30, 12:30:05, 12:30:05.25) and, after a time, a zone (Z,
// +01:00, -0130, +01). A text without a zone is UTC, so that one text means
// one moment on every backend and every machine.
//
// Threads: pure function. Failure: none (nullopt for any other text).
#pragma once

#include <optional>
#include <string_view>

namespace zelmde_engine {

struct IsoTime {
  long long seconds;  // whole Unix seconds (floor)
  double fraction;    // 0 <= fraction < 1
};

std::optional<IsoTime> ParseIsoTime(std::string_view text);

// The shapes ParseIsoTime takes, for messages.
inline constexpr const char* kIsoTimeShapes =
    "2024-03-10, 2024-03-10T12:30:05.25, 2024-03-10 12:30Z, 2024-03-10T12:30+01:00";

}  // namespace zelmde_engine
