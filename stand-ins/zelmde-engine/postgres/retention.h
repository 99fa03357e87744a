// Retention by time (core/retention.h) for the engine's database on a
// PostgreSQL server: the limits are kept in the table zelmde_retention (made
// by the first setting; readers read it, admins change it).
//
// Expiry, per table with a limit: a partition of a table partitioned by range
// of dt whose upper bound lies at or before the cutoff is dropped whole (when
// the login is an admin, who owns it); every other expired value goes id by id
// along the key (id, dt), at most ExpiryLimits::batchRows values and batchIds
// ids per transaction. Deleting locks only the rows it deletes, so writers of
// new values never wait for it (batchTime and pause are SQLite's).
//
// Threads: any thread; every call connects as `login` for itself.
// Failure: AdminError with the server's message; a failed setting changes
// nothing, a failed expiry keeps what it committed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvelnet/stand-ins/zelmde-engine/core/retention.h"
#include "orvelnet/stand-ins/zelmde-engine/postgres/admin.h"

namespace zelmde_engine::postgres {

// The retention of the database `login` names (the calls below).
std::unique_ptr<Retention> ServerRetention(ServerLogin login);

// Needs an admin's login.
void SetServerArchiveRetention(const ServerLogin& login, std::string_view table,
                               std::optional<std::int32_t> keepDays);
std::vector<RetentionSetting> ListServerArchiveRetention(const ServerLogin& login);
// Needs a writer's login (an admin's to drop partitions); `batches` counts
// each dropped partition too, `deleted` only the values deleted row by row.
std::vector<ExpiryReport> ExpireServerArchives(const ServerLogin& login, std::int64_t now,
                                               ExpiryLimits limits = {});

}  // namespace zelmde_engine::postgres
