// Which backend keeps a database's retention, by the rule that picks a
// session's backend (backends.cc).
#include "stand-ins/zelmde-engine/core/retention.h"
#include "stand-ins/zelmde-engine/postgres/retention.h"
#include "stand-ins/zelmde-engine/sqlite/retention.h"

namespace zelmde_engine {

std::unique_ptr<Retention> RetentionFor(AdminLogin login) {
  if (login.port == 0) return SqliteRetention(login.host);
  postgres::ServerLogin server;
  server.address = postgres::ParseServerHost(login.host, login.port);
  server.user = std::move(login.user);
  server.password = std::move(login.password);
  return postgres::ServerRetention(std::move(server));
}

}  // namespace zelmde_engine
