// The backends this build of the engine carries, by the session's port.
#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_backend.h"

namespace zelmde_engine {

Backend* BackendForPort(std::uint32_t port) {
  // A file has no port; a server backend takes the others.
  if (port == 0) return &SqliteBackend();
  return nullptr;
}

}  // namespace zelmde_engine
