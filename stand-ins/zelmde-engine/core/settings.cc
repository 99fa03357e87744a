/*
 * Turns environment variables into one Settings value and holds the latest for the whole process.
 * ReloadSettings fills a fresh value without the lock and only then stores it under
 * settings_mutex; CurrentSettings copies it out under the same mutex, so a caller sees the values
 * of one reload, not a mix of two.
 */
#include "stand-ins/zelmde-engine/core/settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "port/thread_annotations.h"

namespace zelmde_engine {
namespace {

port::Mutex settings_mutex;
Settings current_settings GUARDED_BY(settings_mutex);

// The number in variable `name` if it is set and lies in [low, high].
std::int64_t NumberFromEnvironment(const char* name, std::int64_t fallback, std::int64_t low,
                                   std::int64_t high) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  std::int64_t value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  // The whole text must be a decimal number: "20ms" stops before the end, and " 20" or an empty
  // text does not parse. A value out of range is not clamped but replaced by the fallback.
  if (ec != std::errc() || ptr != end || value < low || value > high) return fallback;
  return value;
}

}  // namespace

Settings ReloadSettings() {
  Settings fresh;
  const char* pwhash = std::getenv("ZELMDE_LOCAL_PWHASH");
  fresh.minimalPasswordHash = pwhash && std::string_view(pwhash) == "min";
  fresh.pollInterval =
      std::chrono::milliseconds(NumberFromEnvironment("ZELMDE_LOCAL_POLL_MS", 20, 1, 10000));
  fresh.busyTimeout =
      std::chrono::milliseconds(NumberFromEnvironment("ZELMDE_LOCAL_BUSY_MS", 5000, 0, 600000));
  fresh.eventsKept =
      NumberFromEnvironment("ZELMDE_LOCAL_EVENT_KEEP", 100000, 1, std::int64_t{1} << 40);
  fresh.statementLimit = std::chrono::milliseconds(
      NumberFromEnvironment("ZELMDE_LOCAL_STATEMENT_MS", 0, 0, std::int64_t{1} << 40));
  port::MutexLock lock(settings_mutex);
  current_settings = fresh;
  return fresh;
}

Settings CurrentSettings() {
  port::MutexLock lock(settings_mutex);
  return current_settings;
}

}  // namespace zelmde_engine
