#include "stand-ins/zelmde-engine/sqlite/arch_time.h"

#include <string>
#include <string_view>

#include "stand-ins/zelmde-engine/core/iso_time.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace zelmde_engine {

namespace {

void ArchTime(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) noexcept {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view text(bytes ? bytes : "",
                              static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  const std::optional<IsoTime> time = ParseIsoTime(text);
  if (!time) {
    static const std::string message =
        std::string("ARCH_TIME: the text is not an ISO 8601 time (") + kIsoTimeShapes + ")";
    sqlite3_result_error(context, message.c_str(), -1);
    return;
  }
  if (time->fraction == 0) {
    sqlite3_result_int64(context, time->seconds);
  } else {
    sqlite3_result_double(context, static_cast<double>(time->seconds) + time->fraction);
  }
}

}  // namespace

void RegisterArchTime(sqlite3* db) {
  Check(db, sqlite3_create_function_v2(db, "arch_time", 1,
                                       SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                       nullptr, &ArchTime, nullptr, nullptr, nullptr));
}

}  // namespace zelmde_engine
