// Which backend keeps a database's retention, by the rule that picks a
// session's backend (backends.cc).
#include "stand-ins/zelmde-engine/core/retention.h"
#include "stand-ins/zelmde-engine/postgres/admin.h"
#include "stand-ins/zelmde-engine/postgres/retention.h"
#include "stand-ins/zelmde-engine/sqlite/retention.h"

namespace zelmde_engine {

std::unique_ptr<Retention> RetentionFor(AdminLogin login) {
  if (login.port == 0) return SqliteRetention(login.host);
  return postgres::ServerRetention(postgres::ServerLoginFor(std::move(login)));
}

}  // namespace zelmde_engine
