// The backends this build of the engine carries, by the session's port, and
// their administration by the same rule.
#include "stand-ins/zelmde-engine/core/admin.h"
#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/postgres/admin.h"
#include "stand-ins/zelmde-engine/postgres/pg_backend.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_backend.h"

namespace zelmde_engine {

Backend* BackendForPort(std::uint32_t port) {
  // A file has no port; a server has one.
  if (port == 0) return &SqliteBackend();
  return &postgres::PostgresBackend();
}

std::unique_ptr<Administration> AdministrationFor(AdminLogin login) {
  if (login.port == 0) return SqliteAdministration(login.host);
  return postgres::ServerAdministration(postgres::ServerLoginFor(std::move(login)));
}

}  // namespace zelmde_engine
