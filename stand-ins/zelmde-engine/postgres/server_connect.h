// Opening a connection to the server a session needs, in a cluster too.
//
// libpq tries a cluster's servers in turn but stops at the first one that
// answers with a refusal: a standby that has not yet replayed a new database
// or a new login refuses it, and the primary behind it is never asked. So
// when a server answered "no", each server is asked alone, and the first
// that fits wins.
#pragma once

#include <string_view>

#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/server_address.h"

namespace zelmde_engine::postgres {

// A connection of `user` for `target` at `address`. Throws PgError with
// libpq's text of the first attempt when no server fits.
PgConnection ConnectToServer(const ServerAddress& address, std::string_view user,
                             std::string_view password,
                             ServerTarget target = ServerTarget::kPrimary);

}  // namespace zelmde_engine::postgres
