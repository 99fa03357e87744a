// Reading the server's event log.
#include "stand-ins/zelmde-engine/postgres/pg_event_log.h"

#include <bit>
#include <stdexcept>
#include <thread>

#include "stand-ins/zelmde-engine/core/event_codec.h"
#include "stand-ins/zelmde-engine/postgres/schema.h"

namespace zelmde_engine::postgres {

namespace {

constexpr std::size_t kArchiveEventBytes = 4 + 8 + 1 + 8 + 4;
// How long one wait on the socket lasts before `stop` is looked at again.
constexpr std::chrono::milliseconds kWaitSlice{50};

}  // namespace

std::string EntryOfLogRow(int format, std::string_view fields, int count) {
  if (format == kFormatFields) return std::string(fields);
  if (format != kFormatArchiveRows || count <= 0 ||
      fields.size() != kArchiveEventBytes * static_cast<std::size_t>(count)) {
    throw std::runtime_error("an event log row the engine cannot read");
  }
  static const std::string kNames[4] = {"ID", "DT", "VAL", "STATE"};
  EventBatchWriter batch;
  batch.Begin(kNames);
  EventValue values[4];
  values[0].code = 4;
  values[2].code = 6;
  values[3].code = 4;
  for (int i = 0; i < count; ++i) {
    const char* p = fields.data() + static_cast<std::size_t>(i) * kArchiveEventBytes;
    values[0].integer = static_cast<std::int32_t>(GetBigEndian32(p));
    auto micros = static_cast<std::int64_t>(GetBigEndian64(p + 4));
    std::int64_t unix = micros + kPgEpochUnixMicros;
    // Whole seconds within 32 bits are a date-time of code 10, others 11.
    if (unix % 1000000 == 0 && unix / 1000000 >= INT32_MIN && unix / 1000000 <= INT32_MAX) {
      values[1].code = 10;
      values[1].integer = unix / 1000000;
    } else {
      values[1].code = 11;
      values[1].real = PgMicrosToUnixSeconds(micros);
    }
    values[2].null = p[12] != 0;
    values[2].real = values[2].null ? 0 : std::bit_cast<double>(GetBigEndian64(p + 13));
    values[3].integer = static_cast<std::int32_t>(GetBigEndian32(p + 21));
    batch.Add(values);
  }
  return batch.Take();
}

PgEventLog::PgEventLog(PgConnection connection) : connection_(std::move(connection)) {
  connection_.Exec((std::string("LISTEN ") + kEventChannel).c_str());
}

std::int64_t PgEventLog::End() {
  PgParams none;
  PgResult result = connection_.Exec("SELECT last FROM public.zelmde_event_counter", none);
  return result.Int(0, 0);
}

std::vector<LoggedEvent> PgEventLog::Read(std::int64_t after, int most) {
  PgParams params;
  params.Int8(after);
  params.Int8(std::max(most, 1));
  PgResult rows = connection_.Exec(
      "SELECT last, name, format::integer, count, fields FROM public.zelmde_event_log "
      "WHERE last > $1 ORDER BY last LIMIT $2",
      params);
  std::vector<LoggedEvent> out;
  out.reserve(static_cast<std::size_t>(rows.Rows()));
  for (int r = 0; r < rows.Rows(); ++r) {
    out.push_back({rows.Int(r, 0), rows.Text(r, 1),
                   EntryOfLogRow(static_cast<int>(rows.Int(r, 2)),
                                 std::string_view(rows.Value(r, 4),
                                                  static_cast<std::size_t>(rows.Length(r, 4))),
                                 static_cast<int>(rows.Int(r, 3)))});
  }
  return out;
}

std::uint64_t PgEventLog::Wait(std::uint64_t seen, std::chrono::milliseconds timeout,
                               const std::atomic<bool>& stop) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (generation_ == seen && !stop.load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    try {
      if (!connection_.WaitNotifications(std::min(left, kWaitSlice)).empty()) ++generation_;
    } catch (const PgError&) {
      // The connection is gone: the next read says so, and the session
      // aborts there. Waiting throws nothing into the engine's thread.
      return ++generation_;
    }
  }
  return generation_;
}

bool PgEventLog::IsFatal(const std::exception& error) noexcept {
  auto pg = dynamic_cast<const PgError*>(&error);
  return (pg && pg->ConnectionLost()) || connection_.Broken();
}

std::optional<std::int64_t> PgEventLog::LoadCursor(std::string_view subscriber) {
  PgParams params;
  params.Text(subscriber);
  PgResult result = connection_.Exec("SELECT public.zelmde_load_cursor($1)", params);
  if (result.Rows() == 0 || result.Null(0, 0)) return std::nullopt;
  return result.Int(0, 0);
}

void PgEventLog::SaveCursor(std::string_view subscriber, std::int64_t cursor, bool mayWait) {
  if (shortLockTimeout_ == mayWait) {
    connection_.Exec(mayWait ? "SET lock_timeout = 0" : "SET lock_timeout = '10ms'");
    shortLockTimeout_ = !mayWait;
  }
  PgParams params;
  params.Text(subscriber);
  params.Int8(cursor);
  connection_.Exec("SELECT public.zelmde_save_cursor($1, $2)", params);
}

}  // namespace zelmde_engine::postgres
