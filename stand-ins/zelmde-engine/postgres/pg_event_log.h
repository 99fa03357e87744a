// The server's event log as one event client object reads it: LISTEN on the
// log's channel (every commit that logged events notifies it), rows read in
// number order after the subscriber's cursor, each row's packed events
// handed to the core as entries, and the durable cursors of named
// subscribers.
//
// Numbers follow commit order (see schema.cc), so reading "after the last
// number seen" misses nothing and delivers nothing twice.
//
// Ownership: owned by the core's event client object; owns its connection.
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"

namespace zelmde_engine::postgres {

// Unpacks one log row into events numbered first, first + 1, ... Throws
// std::runtime_error for a row it cannot read.
void UnpackLogRow(std::int64_t first, const std::string& name, int format, std::string_view fields,
                  int count, std::vector<LoggedEvent>& out);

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
  std::uint64_t generation_ = 0;
  bool shortLockTimeout_ = false;
};

}  // namespace zelmde_engine::postgres
