// Retention by time for the archive tables of the engine's database on a
// PostgreSQL server: the same setting as on SQLite (sqlite/retention.h), kept
// in the table zelmde_retention (made by the first setting; readers read it,
// admins change it), and the expiry.
//
// Expiry, per table with a limit, as of `now`: a partition of a table
// partitioned by range of dt whose upper bound lies at or before the cutoff
// is dropped whole (when the login is an admin, who owns it); every other
// expired value goes id by id along the key (id, dt), at most
// ExpiryLimits::batchRows values and batchIds ids per transaction. Deleting
// locks only the rows it deletes, so writers of new values never wait for
// it. Deleting raises no events and leaves the event log and the durable
// subscribers' cursors alone.
//
// Threads: any thread; every call connects as `login` for itself.
// Failure: AdminError with the server's message; a failed setting changes
// nothing, a failed expiry keeps what it committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "stand-ins/zelmde-engine/postgres/admin.h"
#include "stand-ins/zelmde-engine/sqlite/retention.h"

namespace zelmde_engine::postgres {

// Keeps the values of archive table `table` newer than `keepDays` days (1 to
// 1,000,000); nullopt removes the limit. Needs an admin's login.
void SetServerArchiveRetention(const ServerLogin& login, std::string_view table,
                               std::optional<std::int32_t> keepDays);

// Every table's limit, ordered by table name.
std::vector<RetentionSetting> ListServerArchiveRetention(const ServerLogin& login);

// Deletes the expired values of every table with a limit, as of `now` (Unix
// seconds); needs a writer's login (an admin's to drop partitions). One
// report per table, in table order; `batches` counts each dropped partition
// too, `deleted` only the values deleted row by row.
std::vector<ExpiryReport> ExpireServerArchives(const ServerLogin& login, std::int64_t now,
                                               ExpiryLimits limits = {});

}  // namespace zelmde_engine::postgres
