// Reading the server's event log.
#include "stand-ins/zelmde-engine/postgres/pg_event_log.h"

#include <sodium.h>

#include <bit>
#include <charconv>
#include <stdexcept>
#include <thread>

#include "stand-ins/zelmde-engine/core/event_codec.h"
#include "stand-ins/zelmde-engine/postgres/schema.h"

namespace zelmde_engine::postgres {

namespace {

// A packed event is a 32-bit ID, a 64-bit time, a null flag of one byte, a 64-bit value and a
// 32-bit STATE: 25 bytes, with fields at offsets 0, 4, 12, 13 and 21. EntryOfLogRow reads by these
// offsets, so the two must change together.
constexpr std::size_t kArchiveEventBytes = 4 + 8 + 1 + 8 + 4;
// How long one wait on the socket lasts before `stop` is looked at again.
constexpr std::chrono::milliseconds kWaitSlice{50};
// A reader far behind reads the log; what notifications carried meanwhile
// is kept up to this many entries, then dropped (the log has it too).
constexpr std::size_t kMostNotified = 1024;

}  // namespace

// Brings a stored row into the entry format the core takes. A row of kFormatFields is passed on as
// it stands; archive rows are unpacked and written again as one batch of `count` events.
std::string EntryOfLogRow(int format, std::string_view fields, int count) {
  if (format == kFormatFields) return std::string(fields);
  // The sign of `count` is tested before the cast, which would turn a negative one into a huge
  // size. Three events need exactly 75 bytes, which keeps the loop's reads inside `fields`.
  if (format != kFormatArchiveRows || count <= 0 ||
      fields.size() != kArchiveEventBytes * static_cast<std::size_t>(count)) {
    throw std::runtime_error("an event log row the engine cannot read");
  }
  static const std::string kNames[4] = {"ID", "DT", "VAL", "STATE"};
  EventBatchWriter batch;
  batch.Begin(kNames);
  EventValue values[4];
  // These codes hold for the whole batch; DT gets its code row by row.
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
      // For example, 1500000 microseconds leave a remainder of 500000 and become the real 1.5.
      values[1].code = 11;
      values[1].real = PgMicrosToUnixSeconds(micros);
    }
    // A null value still takes up its eight bytes, so STATE stays at offset 21.
    values[2].null = p[12] != 0;
    values[2].real = values[2].null ? 0 : std::bit_cast<double>(GetBigEndian64(p + 13));
    values[3].integer = static_cast<std::int32_t>(GetBigEndian32(p + 21));
    batch.Add(values);
  }
  return batch.Take();
}

namespace {

std::string FromBase64(std::string_view text) {
  // Four characters yield at most three bytes; the extra three cover a partial last group that the
  // division drops.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("a notification the engine cannot read");
  }
  out.resize(length);
  return out;
}

std::int64_t Number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number within 64 bits: "12x" and an empty text both fail.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::runtime_error("a notification the engine cannot read");
  }
  return value;
}

}  // namespace

// The payload's first line is skipped; every further line is a row of five parts split by spaces:
// number, format, count, name and fields, the last two in base64. It is all or nothing: one bad
// row, or the empty row after a trailing newline, discards the rows already unpacked, so the
// result never has a silent gap.
std::vector<LoggedEvent> EntriesOfPayload(std::string_view payload) {
  std::vector<LoggedEvent> out;
  try {
    std::size_t line = payload.find('\n');
    while (line != std::string_view::npos) {
      std::size_t next = payload.find('\n', line + 1);
      std::string_view row = payload.substr(
          line + 1, next == std::string_view::npos ? std::string_view::npos : next - line - 1);
      std::string_view parts[5];
      for (int i = 0; i < 5; ++i) {
        std::size_t space = i < 4 ? row.find(' ') : row.size();
        if (space == std::string_view::npos) return {};
        parts[i] = row.substr(0, space);
        // The last part ends at the row's end, with no space after it to remove, hence the bound.
        row.remove_prefix(std::min(row.size(), space + 1));
      }
      std::string fields = FromBase64(parts[4]);
      out.push_back({Number(parts[0]), FromBase64(parts[3]),
                     EntryOfLogRow(static_cast<int>(Number(parts[1])), fields,
                                   static_cast<int>(Number(parts[2])))});
      line = next;
    }
  } catch (const std::runtime_error&) {
    return {};  // read from the log instead
  }
  return out;
}

PgEventLog::PgEventLog(PgConnection connection) : connection_(std::move(connection)) {
  // One exchange: listening and whether payloads are to be believed.
  PgResult trusted =
      connection_.Exec((std::string("LISTEN ") + kEventChannel +
                        "; SELECT events_in_notify::integer FROM public.zelmde_settings")
                           .c_str());
  // PQexec returns the result of the last statement, as text, hence the comparison with "1". If
  // the settings row is missing, payloads stay ignored.
  trustPayloads_ = trusted.Rows() == 1 && trusted.Text(0, 0) == "1";
}

std::int64_t PgEventLog::End() {
  PgParams none;
  PgResult result = connection_.Exec("SELECT last FROM public.zelmde_event_counter", none);
  return result.Int(0, 0);
}

// Entries the cursor has passed are dropped first, then a run of notified entries is handed out,
// and the server is asked only if there was none. A short result therefore does not mean that the
// log has ended.
std::vector<LoggedEvent> PgEventLog::Read(std::int64_t after, int most) {
  while (!notified_.empty() && notified_.front().first.seq <= after) notified_.pop_front();
  std::vector<LoggedEvent> out;
  // What the notifications carried, as long as it follows on from `after`.
  for (std::int64_t end = after; !notified_.empty() && static_cast<int>(out.size()) < most;) {
    auto& [entry, count] = notified_.front();
    // An entry's number is that of its last event. With `after` 10, an entry numbered 13 with 3
    // events follows on (13 - 3 = 10); a next one numbered 15 with 1 event does not (14 is not
    // 13), so the run ends there.
    if (entry.seq - count != end) break;
    end = entry.seq;
    out.push_back(std::move(entry));
    notified_.pop_front();
  }
  if (!out.empty()) return out;
  PgParams params;
  params.Int8(after);
  params.Int8(std::max(most, 1));
  PgResult rows = connection_.Exec(
      "SELECT last, name, format::integer, count, fields FROM public.zelmde_event_log "
      "WHERE last > $1 ORDER BY last LIMIT $2",
      params);
  out.reserve(static_cast<std::size_t>(rows.Rows()));
  for (int r = 0; r < rows.Rows(); ++r) {
    // Unlike in a payload, a row that cannot be read here throws out of Read.
    out.push_back({rows.Int(r, 0), rows.Text(r, 1),
                   EntryOfLogRow(static_cast<int>(rows.Int(r, 2)),
                                 std::string_view(rows.Value(r, 4),
                                                  static_cast<std::size_t>(rows.Length(r, 4))),
                                 static_cast<int>(rows.Int(r, 3)))});
  }
  return out;
}

// Returns at once if the generation has already moved past `seen`, so a notification taken in
// between two calls is not slept through.
std::uint64_t PgEventLog::Wait(std::uint64_t seen, std::chrono::milliseconds timeout,
                               const std::atomic<bool>& stop) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (generation_ == seen && !stop.load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    try {
      auto notes = connection_.WaitNotifications(std::min(left, kWaitSlice));
      if (notes.empty()) continue;
      // Counted before the payloads are looked at: an ignored or unreadable one still tells the
      // caller to read.
      ++generation_;
      for (const auto& [channel, payload] : notes) {
        if (!trustPayloads_) break;
        for (LoggedEvent& entry : EntriesOfPayload(payload)) {
          std::int64_t count = 1;
          try {
            count = EventCount(entry.fields);
          } catch (const std::runtime_error&) {
            // an entry this engine did not write: it counts as one event
          }
          // A notification older than what is kept already is dropped.
          if (!notified_.empty() && notified_.back().first.seq >= entry.seq) continue;
          notified_.emplace_back(std::move(entry), count);
        }
      }
      // Dropping everything loses no event, since Read then finds no run that follows on and asks
      // the log.
      if (notified_.size() > kMostNotified) notified_.clear();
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
  // No row and a null both mean that no cursor is stored, which differs from a stored 0.
  if (result.Rows() == 0 || result.Null(0, 0)) return std::nullopt;
  return result.Int(0, 0);
}

void PgEventLog::SaveCursor(std::string_view subscriber, std::int64_t cursor, bool mayWait) {
  // The two flags are opposites while the session's setting fits the call; equal flags mean it
  // must change. The first call without `mayWait` finds both false and sets 10 ms.
  if (shortLockTimeout_ == mayWait) {
    connection_.Exec(mayWait ? "SET lock_timeout = 0" : "SET lock_timeout = '10ms'");
    // Changed only after the SET succeeded, so a failed one is tried again on the next call.
    shortLockTimeout_ = !mayWait;
  }
  PgParams params;
  params.Text(subscriber);
  params.Int8(cursor);
  connection_.Exec("SELECT public.zelmde_save_cursor($1, $2)", params);
}

}  // namespace zelmde_engine::postgres
