// The PostgreSQL server backend: logins checked by the server (SCRAM), one
// server connection per client object, blocks as transactions, the plans of
// every statement kind, and the event log read through LISTEN/NOTIFY.
//
// Host names the server and, after a slash, the database ("db.plant/orvel";
// the database defaults to "orvel"); Port is the server's port. libpq's
// environment (PGSSLMODE, PGSSLROOTCERT, PGCONNECT_TIMEOUT, ...) fills what
// these leave out, so TLS with verify-full needs no engine setting.
//
// Roles: a login is a reader, writer or admin by its membership in the
// database's group roles (schema.h); the server enforces the GRANTs, the
// engine only reports what the session may do. An admin's connections act as
// the admin group (SET ROLE), so what an admin creates belongs to the group.
//
// Threads and failure: as backend.h states for every backend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/schema.h"
#include "stand-ins/zelmde-engine/postgres/server_address.h"

namespace zelmde_engine::postgres {

// The role `connection`'s login has in the database; false when it is a
// member of none of the database's groups.
bool FindRole(PgConnection& connection, const RoleNames& roles, Role& role);

// The backend for every Port > 0.
Backend& PostgresBackend();

}  // namespace zelmde_engine::postgres
