// Retention by time (core/retention.h) for a zelmde-local database: the
// limits are kept in the table ZELMDE_RETENTION (made by the first setting;
// older databases lack it and keep everything).
//
// Expiry walks each table's key id by id, in short transactions (at most
// ExpiryLimits::batchRows values, batchIds ids and about batchTime each) with
// a pause between them, so that a concurrent writer waits about one batch for
// the file's write lock and the log grows by at most one batch's pages before
// its checkpoint. Readers see each batch whole or not at all.
//
// Threads: every function opens its own connection to the file, so any thread
// may call any of them at any time, also while sessions of the engine have the
// file open. Failure: AdminError (core/admin.h) naming what failed; a failed
// setting changes nothing, a failed expiry keeps the batches it committed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvelnet/stand-ins/zelmde-engine/core/retention.h"

namespace zelmde_engine {

// The retention of the database file `file` (the calls below).
std::unique_ptr<Retention> SqliteRetention(std::filesystem::path file);

void SetArchiveRetention(const std::filesystem::path& file, std::string_view table,
                         std::optional<std::int32_t> keepDays);
std::vector<RetentionSetting> ListArchiveRetention(const std::filesystem::path& file);
std::vector<ExpiryReport> ExpireArchives(const std::filesystem::path& file, std::int64_t now,
                                         ExpiryLimits limits = {});

}  // namespace zelmde_engine
