// The engine's settings, read from the environment (see admin.h for the
// variables and their meaning). Read afresh by each MDEInit and by each admin
// call that hashes a password, so a test can set them before it starts.
//
// Threads: Current() and Reload() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelmde_engine {

struct Settings {
  bool minimalPasswordHash = false;             // ZELMDE_LOCAL_PWHASH=min
  std::chrono::milliseconds pollInterval{20};   // ZELMDE_LOCAL_POLL_MS
  std::chrono::milliseconds busyTimeout{5000};  // ZELMDE_LOCAL_BUSY_MS
  std::int64_t eventsKept = 100000;             // ZELMDE_LOCAL_EVENT_KEEP
  std::chrono::milliseconds statementLimit{0};  // ZELMDE_LOCAL_STATEMENT_MS, 0: none
};

// Reads the environment into the current settings and returns them.
Settings ReloadSettings();
// The settings of the last reload (the defaults before the first).
Settings CurrentSettings();

}  // namespace zelmde_engine
