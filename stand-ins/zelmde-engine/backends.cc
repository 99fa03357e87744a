// The backends this build of the engine carries, by the session's port.
#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/postgres/pg_backend.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_backend.h"

namespace zelmde_engine {

Backend* BackendForPort(std::uint32_t port) {
  // A file has no port; a server has one.
  if (port == 0) return &SqliteBackend();
  return &postgres::PostgresBackend();
}

}  // namespace zelmde_engine
