// Retention by time, whatever stores the archive: how long each archive table
// keeps its values (a setting kept in the database, none by default), and
// the expiry that deletes what is older. Each backend implements Retention
// (sqlite/retention.h, postgres/retention.h); RetentionFor picks one by the
// port, as AdministrationFor does (core/admin.h).
//
// Expiry deletes the values of a table whose time lies before `now` minus its
// limit (a value exactly at the cutoff stays), in short transactions, so that
// writers and readers go on meanwhile; how each backend bounds them is in its
// header. Deleting raises no events and leaves the event log and the durable
// subscribers' cursors alone.
//
// Threads: a Retention is used by one thread at a time; every call opens its
// own connection. Failure: AdminError (core/admin.h) naming what failed; a
// failed setting changes nothing, a failed expiry keeps what it committed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/stand-ins/zelmde-engine/core/admin.h"

namespace zelmde_engine {

// The longest limit, in days.
inline constexpr std::int32_t kMaxKeepDays = 1'000'000;

struct RetentionSetting {
  std::string table;  // the schema's spelling
  std::int32_t keepDays = 0;
};

struct ExpiryLimits {
  std::int64_t batchRows = 5'000;  // values deleted in one transaction, at most
  std::int64_t batchIds = 500;     // ids visited in one transaction, at most
  // A local transaction also ends once it has run this long, and the next
  // begins only after the pause: SQLite's lock is not queued, and a writer
  // waiting for it retries after 1, 2, 5, 10 ms, so without a gap the
  // expiry would take the lock again before the writer wakes.
  std::chrono::milliseconds batchTime{5};
  std::chrono::milliseconds pause{5};
};

struct ExpiryReport {
  std::string table;
  std::int64_t cutoff = 0;   // Unix seconds: values before it went
  std::int64_t deleted = 0;  // values deleted in batches
  std::int64_t batches = 0;
  std::int64_t partitionsDropped = 0;         // server only: whole partitions (not in `deleted`)
  std::chrono::microseconds longestBatch{0};  // the longest transaction
};

// One database's retention. Not copyable; holds the login's password until
// it goes (and wipes it then).
class Retention {
 public:
  virtual ~Retention() = default;
  Retention(const Retention&) = delete;
  Retention& operator=(const Retention&) = delete;

  // Keeps the values of archive table `table` newer than `keepDays` days (1
  // to kMaxKeepDays); nullopt removes the limit. Fails for a table that is
  // not an archive (id, dt and val columns). Needs an admin.
  virtual void SetLimit(std::string_view table, std::optional<std::int32_t> keepDays) = 0;
  // Every table's limit, ordered by table name; empty when none is set.
  virtual std::vector<RetentionSetting> Limits() = 0;
  // Deletes the expired values of every table with a limit, as of `now`
  // (Unix seconds). One report per table, in table order. Needs a writer.
  virtual std::vector<ExpiryReport> Expire(std::int64_t now, ExpiryLimits limits = {}) = 0;

 protected:
  Retention() = default;
};

// The retention of the database `login` names, by its port. Connects to
// nothing yet; every call does.
std::unique_ptr<Retention> RetentionFor(AdminLogin login);

}  // namespace zelmde_engine
