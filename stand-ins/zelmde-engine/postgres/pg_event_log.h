// The server's event log as one event client object reads it: LISTEN on the
// log's channel (every commit that logged events notifies it), rows read in
// number order after the subscriber's cursor, each row's packed events
// handed to the core as entries, and the durable cursors of named
// subscribers.
//
// Numbers follow commit order (see schema.cc), so reading "after the last
// number seen" misses nothing and delivers nothing twice. Where an admin
// declared every login trusted (zelmde_settings.events_in_notify, read when
// the reader opens), a commit's notification carries its events when they
// fit (schema.h); while those follow on from the reader's cursor without a
// gap, Read hands them over without asking the server, so an event reaches
// a subscriber that is up to date within one one-way trip. Anything else is
// read from the log. Elsewhere payloads are ignored: any login may NOTIFY.
//
// Ownership: owned by the core's event client object; owns its connection.
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"

namespace zelmde_engine::postgres {

// Unpacks one log row into events numbered first, first + 1, ... Throws
// std::runtime_error for a row it cannot read.
void UnpackLogRow(std::int64_t first, const std::string& name, int format, std::string_view fields,
                  int count, std::vector<LoggedEvent>& out);

// The log rows a notification's payload carries, in number order; none for
// a payload of the number alone or one this engine cannot read.
std::vector<LoggedEvent> EntriesOfPayload(std::string_view payload);

class PgEventLog : public EventLog {
 public:
  explicit PgEventLog(PgConnection connection);

  std::int64_t End() override;
  std::vector<LoggedEvent> Read(std::int64_t after, int most) override;
  // Never throws: a lost connection ends the wait, and the next Read fails.
  std::uint64_t Wait(std::uint64_t seen, std::chrono::milliseconds timeout,
                     const std::atomic<bool>& stop) override;
  std::uint64_t Generation() override { return generation_; }
  bool IsFatal(const std::exception& error) noexcept override;

  // Cursors are the login's own (zelmde_load_cursor, zelmde_save_cursor).
  std::optional<std::int64_t> LoadCursor(std::string_view subscriber) override;
  // Without `mayWait`, a lock held by another session of the same
  // subscriber fails the store after a few milliseconds (lock_timeout).
  void SaveCursor(std::string_view subscriber, std::int64_t cursor, bool mayWait) override;

 private:
  PgConnection connection_;
  // What notifications carried, in number order; each entry with the count
  // of its events.
  std::deque<std::pair<LoggedEvent, std::int64_t>> notified_;
  bool trustPayloads_ = false;
  std::uint64_t generation_ = 0;
  bool shortLockTimeout_ = false;
};

}  // namespace zelmde_engine::postgres
