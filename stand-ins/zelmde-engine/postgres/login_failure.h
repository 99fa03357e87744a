// Why a login to a server failed, in words for the user
// (zelmde_engine::LastOpenFailure and orvel's "login to ... failed: ...").
//
// Only a refused password and an unknown user read alike ("wrong user name
// or password", as the server says too); everything the server says after it
// accepted the password, or before it asked for one, is said as it is: no
// server part in the host, a name too long for the server, a server that
// does not answer (after the connect timeout, once), one that is starting up
// or full, a missing database, a database without the engine's schema, a
// login that has no role in the engine's database.
//
// Threads: any thread. Failure: std::bad_alloc; PgError from the checks that
// ask the server (FindEngineRole).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "stand-ins/zelmde-engine/core/role.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/server_address.h"

namespace zelmde_engine::postgres {

// The longest role (user) name the server keeps (NAMEDATALEN - 1): a longer
// one would be cut short by the server, so it is refused.
inline constexpr std::size_t kMaxUserName = 63;

// What makes a login impossible before anything is sent: `host` (as given)
// without a server part, a database name longer than the engine's role
// names allow, an empty or too long user name. Nullopt when none.
std::optional<std::string> RefuseBeforeConnecting(std::string_view host,
                                                  const ServerAddress& address,
                                                  std::string_view user);

// The connect timeout libpq applies, in seconds: PGCONNECT_TIMEOUT, else the
// engine's 10 (ConnectOptions).
int ConnectTimeoutSeconds();

// Why the login's connection failed: `message` is libpq's (its first line),
// `spent` how long the attempt took. The server is asked once more without
// a login (PQpingParams: libpq's texts are localised) unless the attempt ran
// into the connect timeout, so a server that accepts and never answers fails
// after the timeout, not twice it.
std::string LoginFailure(const ServerAddress& address, std::string_view user,
                         const std::string& message, std::chrono::steady_clock::duration spent);

// After the server accepted the login: the session's role in the engine's
// database, or (in `why`) that the database has no engine schema or the
// login no role in it.
std::optional<Role> FindEngineRole(PgConnection& connection, const ServerAddress& address,
                                   std::string_view user, std::string& why);

}  // namespace zelmde_engine::postgres
