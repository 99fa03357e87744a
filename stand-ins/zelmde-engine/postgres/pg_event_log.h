// The server's event log as one event client object reads it: LISTEN on the
// log's channel (every commit that logged events notifies it), rows read in
// number order after the subscriber's cursor, each row's packed events
// unpacked one by one, and the durable cursors of named subscribers.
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
  std::uint64_t Wait(std::uint64_t seen, std::chrono::milliseconds timeout,
                     const std::atomic<bool>& stop) override;
  std::uint64_t Generation() override { return generation_; }
  bool IsFatal(const std::exception& error) noexcept override;

  // The number of the oldest event the log still holds, or End() + 1.
  std::int64_t Oldest();
  // The cursor of subscriber `name`, if it has one.
  std::optional<std::int64_t> LoadCursor(const std::string& name);
  // Stores the cursor of subscriber `name` (committed at once).
  void SaveCursor(const std::string& name, std::int64_t position);

 private:
  PgConnection connection_;
  std::uint64_t generation_ = 0;
  // The last row read, unpacked: a row may hold more events than one Read
  // returns.
  std::int64_t cachedFirst_ = 0, cachedLast_ = -1;
  std::vector<LoggedEvent> cached_;
};

}  // namespace zelmde_engine::postgres
