// The SQLite backend's plans (core/backend.h): each resolves its target
// against the schema once, prepares its statements once and binds fields by
// the slots it found for them.
//
// Failure: the makers throw ClientError (kUnknownName) for a missing or
// misshapen target and SqliteError when a statement does not prepare.
#pragma once

#include <memory>
#include <string_view>

#include "stand-ins/zelmde-engine/core/backend.h"

namespace zelmde_engine {

class SqliteClientConnection;

std::unique_ptr<ArchiveWritePlan> MakeArchiveWritePlan(SqliteClientConnection& connection,
                                                       std::string_view table);
std::unique_ptr<ArchiveReadPlan> MakeArchiveReadPlan(SqliteClientConnection& connection,
                                                     std::string_view table);
std::unique_ptr<ArchiveRangePlan> MakeArchiveRangePlan(SqliteClientConnection& connection,
                                                       std::string_view table);
std::unique_ptr<ProcedurePlan> MakeProcedurePlan(SqliteClientConnection& connection,
                                                 std::string_view name);
std::unique_ptr<RowPlan> MakeRowPlan(SqliteClientConnection& connection, std::string_view table);
std::unique_ptr<SqlPlan> MakeSqlPlan(SqliteClientConnection& connection);

}  // namespace zelmde_engine
