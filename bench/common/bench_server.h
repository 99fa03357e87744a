// A benchmark's throwaway database on the PostgreSQL server the environment
// names (ORVEL_PG_HOST, ORVEL_PG_PORT, ORVEL_PG_USER, ORVEL_PG_PASSWORD, as
// scripts/pg_cluster.sh exports them), and raw libpq connections beside the
// engine's, as an application would open them.
//
// Threads: any; nothing here is shared between calls. Ownership: a PgConn
// owns its connection and closes it. Failure: std::runtime_error with
// libpq's message (DropBenchDatabase throws nothing).
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "stand-ins/zelmde-engine/postgres/admin.h"

namespace orvelnet_bench {

struct PgClose {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, PgClose>;

// True when the four variables are set; otherwise says on stderr that
// `program` needs a server and how to give it one (`command` is the
// program's path, argv[0]).
bool ServerGiven(const char* program, const char* command);

// The environment's login (the superuser) with `database` as its database;
// throws when a variable is missing.
zelmde_engine::postgres::ServerLogin ServerFromEnvironment(const std::string& database);

// A connection to `database` on `server`'s address as `user`.
PgConn OpenPg(const zelmde_engine::postgres::ServerLogin& server, const std::string& user,
              const std::string& password, const std::string& database);

// The end of a run: the engine's DropServerDatabase of `server`'s database
// (its sessions ended, its roles and its users dropped), which a benchmark's
// teardown does not let fail: a failure is said on stderr.
void DropBenchDatabase(const zelmde_engine::postgres::ServerLogin& server) noexcept;

}  // namespace orvelnet_bench
