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
constexpr int kRowsPerRead = 64;
// How long one wait on the socket lasts before `stop` is looked at again.
constexpr std::chrono::milliseconds kWaitSlice{50};

}  // namespace

void UnpackLogRow(std::int64_t first, const std::string& name, int format, std::string_view fields,
                  int count, std::vector<LoggedEvent>& out) {
  if (format == kFormatFields) {
    out.push_back({first, name, std::string(fields)});
    return;
  }
  if (format != kFormatArchiveRows ||
      fields.size() != kArchiveEventBytes * static_cast<std::size_t>(count)) {
    throw std::runtime_error("an event log row the engine cannot read");
  }
  std::vector<EventField> event(4);
  event[0].name = "ID";
  event[0].code = 4;
  event[1].name = "DT";
  event[2].name = "VAL";
  event[2].code = 6;
  event[3].name = "STATE";
  event[3].code = 4;
  for (int i = 0; i < count; ++i) {
    const char* p = fields.data() + static_cast<std::size_t>(i) * kArchiveEventBytes;
    event[0].integer = static_cast<std::int32_t>(GetBigEndian32(p));
    auto micros = static_cast<std::int64_t>(GetBigEndian64(p + 4));
    std::int64_t unix = micros + kPgEpochUnixMicros;
    // Whole seconds within 32 bits are a date-time of code 10, others 11.
    if (unix % 1000000 == 0 && unix / 1000000 >= INT32_MIN && unix / 1000000 <= INT32_MAX) {
      event[1].code = 10;
      event[1].integer = unix / 1000000;
      event[1].real = 0;
    } else {
      event[1].code = 11;
      event[1].integer = 0;
      event[1].real = PgMicrosToUnixSeconds(micros);
    }
    event[2].null = p[12] != 0;
    event[2].real = event[2].null ? 0 : std::bit_cast<double>(GetBigEndian64(p + 13));
    event[3].integer = static_cast<std::int32_t>(GetBigEndian32(p + 21));
    out.push_back({first + i, name, EncodeEventFields(event)});
  }
}

PgEventLog::PgEventLog(PgConnection connection) : connection_(std::move(connection)) {
  connection_.Exec((std::string("LISTEN ") + kEventChannel).c_str());
}

std::int64_t PgEventLog::End() {
  PgParams none;
  PgResult result =
      connection_.Exec("SELECT coalesce(max(last), 0)::bigint FROM public.zelmde_event_log", none);
  return result.Int(0, 0);
}

std::int64_t PgEventLog::Oldest() {
  PgParams none;
  PgResult result = connection_.Exec(
      "SELECT coalesce(min(first), (SELECT coalesce(max(last), 0) + 1 FROM "
      "public.zelmde_event_log))::bigint FROM public.zelmde_event_log WHERE first IS NOT NULL",
      none);
  return result.Int(0, 0);
}

std::vector<LoggedEvent> PgEventLog::Read(std::int64_t after, int most) {
  std::vector<LoggedEvent> out;
  auto serveCached = [&] {
    if (after + 1 < cachedFirst_ || after >= cachedLast_) return;
    std::size_t from = static_cast<std::size_t>(after + 1 - cachedFirst_);
    for (std::size_t i = from; i < cached_.size() && static_cast<int>(out.size()) < most; ++i) {
      out.push_back(cached_[i]);
      after = cached_[i].seq;
    }
  };
  serveCached();
  if (static_cast<int>(out.size()) >= most) return out;
  PgParams params;
  params.Int8(after);
  params.Int8(kRowsPerRead);
  PgResult rows = connection_.Exec(
      "SELECT first, last, name, format::integer, count, fields FROM public.zelmde_event_log "
      "WHERE last > $1 ORDER BY last LIMIT $2",
      params);
  for (int r = 0; r < rows.Rows() && static_cast<int>(out.size()) < most; ++r) {
    std::int64_t first = rows.Int(r, 0);
    std::vector<LoggedEvent> events;
    UnpackLogRow(first, rows.Text(r, 2), static_cast<int>(rows.Int(r, 3)),
                 std::string_view(rows.Value(r, 5), static_cast<std::size_t>(rows.Length(r, 5))),
                 static_cast<int>(rows.Int(r, 4)), events);
    cachedFirst_ = first;
    cachedLast_ = rows.Int(r, 1);
    cached_ = std::move(events);
    if (after + 1 < cachedFirst_) after = cachedFirst_ - 1;  // pruned or never committed
    serveCached();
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
    if (!connection_.WaitNotifications(std::min(left, kWaitSlice)).empty()) ++generation_;
  }
  return generation_;
}

bool PgEventLog::IsFatal(const std::exception& error) noexcept {
  auto pg = dynamic_cast<const PgError*>(&error);
  return (pg && pg->ConnectionLost()) || connection_.Broken();
}

std::optional<std::int64_t> PgEventLog::LoadCursor(const std::string& name) {
  PgParams params;
  params.Text(name);
  PgResult result =
      connection_.Exec("SELECT position FROM public.zelmde_subscribers WHERE name = $1", params);
  if (result.Rows() == 0) return std::nullopt;
  return result.Int(0, 0);
}

void PgEventLog::SaveCursor(const std::string& name, std::int64_t position) {
  PgParams params;
  params.Text(name);
  params.Int8(position);
  connection_.Exec(
      "INSERT INTO public.zelmde_subscribers (name, position) VALUES ($1, $2) "
      "ON CONFLICT (name) DO UPDATE SET position = EXCLUDED.position, updated = now()",
      params);
}

}  // namespace zelmde_engine::postgres
