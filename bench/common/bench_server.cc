/*
 * Turns environment variables into a server login, opens libpq connections with it and drops the
 * benchmark's database. ServerGiven answers a missing variable with false and a hint, where
 * ServerFromEnvironment throws, so asking the first avoids the exception. The login then gives
 * OpenPg its address and DropBenchDatabase its target.
 */
#include "bench/common/bench_server.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace orvelnet_bench {
namespace pg = zelmde_engine::postgres;

namespace {

// Null alone counts as missing: a variable set to empty text passes and comes back as an empty
// string.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

}  // namespace

bool ServerGiven(const char* program, const char* command) {
  if (std::getenv("ORVEL_PG_HOST") && std::getenv("ORVEL_PG_PORT") &&
      std::getenv("ORVEL_PG_USER") && std::getenv("ORVEL_PG_PASSWORD")) {
    return true;
  }
  std::fprintf(stderr,
               "%s needs a PostgreSQL server: ORVEL_PG_HOST, ORVEL_PG_PORT, "
               "ORVEL_PG_USER, ORVEL_PG_PASSWORD (scripts/pg_cluster.sh run %s)\n",
               program, command);
  return false;
}

pg::ServerLogin ServerFromEnvironment(const std::string& database) {
  pg::ServerLogin login;
  login.address.host = Variable("ORVEL_PG_HOST");
  login.address.port = std::uint32_t(std::atoi(Variable("ORVEL_PG_PORT").c_str()));
  login.address.database = database;
  login.user = Variable("ORVEL_PG_USER");
  login.password = Variable("ORVEL_PG_PASSWORD");
  return login;
}

PgConn OpenPg(const pg::ServerLogin& server, const std::string& user, const std::string& password,
              const std::string& database) {
  // A named string, because values keeps only its pointer until the connect call.
  std::string port = std::to_string(server.address.port);
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {server.address.host.c_str(),
                          port.c_str(),
                          database.c_str(),
                          user.c_str(),
                          password.c_str(),
                          nullptr};
  // The 0 turns off dbname expansion, so a name containing = is not parsed as a connection string.
  PgConn conn(PQconnectdbParams(keys, values, 0));
  // conn already owns the handle, so throwing also finishes the failed connection, after its
  // message is copied.
  if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
  return conn;
}

void DropBenchDatabase(const pg::ServerLogin& server) noexcept {
  try {
    pg::DropServerDatabase(server);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cannot drop the benchmark's database %s: %s\n",
                 server.address.database.c_str(), error.what());
  }
}

}  // namespace orvelnet_bench
