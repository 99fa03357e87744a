// Refused logins to a server, said as what they are.
#include "stand-ins/zelmde-engine/postgres/login_failure.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stand-ins/zelmde-engine/postgres/pg_backend.h"
#include "stand-ins/zelmde-engine/postgres/schema.h"
#include "stand-ins/zelmde-engine/postgres/server_connect.h"

namespace zelmde_engine::postgres {

namespace {

// libpq takes a connect timeout of less than 2 seconds as 2.
constexpr int kShortestConnectTimeout = 2;

std::string Where(const ServerAddress& address) { return ServerList(address); }

bool Says(const std::string& message, std::string_view text) {
  return message.find(text) != std::string::npos;
}

// libpq's reason without its "connection to server at ... failed: ", which
// names the address the caller names already.
std::string Reason(const std::string& message) {
  if (message.rfind("connection to server ", 0) == 0) {
    if (std::size_t failed = message.find(" failed: "); failed != std::string::npos) {
      return message.substr(failed + std::strlen(" failed: "));
    }
  }
  return message;
}

// PQpingParams of the address without a login, given `seconds` to answer.
PGPing Ping(const ServerAddress& address, int seconds) {
  std::vector<std::pair<std::string, std::string>> options = ConnectOptions(address, "", "");
  std::vector<const char*> keys, values;
  const std::string timeout = std::to_string(seconds);
  for (const auto& [key, value] : options) {
    if (key == "user" || key == "password" || key == "connect_timeout") continue;
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back("connect_timeout");
  values.push_back(timeout.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return PQpingParams(keys.data(), values.data(), 0);
}

}  // namespace

std::optional<std::string> RefuseBeforeConnecting(std::string_view host,
                                                  const ServerAddress& address,
                                                  std::string_view user) {
  if (host.empty()) {
    return std::string(
               "no server given: the host is SERVER/DATABASE, or SERVER for the database ") +
           kDefaultDatabase;
  }
  if (!address.invalid.empty()) {
    return "the host " + std::string(host) + " names no usable server: " + address.invalid;
  }
  if (address.host.empty()) {
    return "the host " + std::string(host) +
           " names no server: give SERVER/DATABASE, or SERVER for the database " + kDefaultDatabase;
  }
  if (address.database.size() > kMaxDatabaseName) {
    return "the database name " + address.database + " is " +
           std::to_string(address.database.size()) + " bytes long; the engine's databases have " +
           "names of at most " + std::to_string(kMaxDatabaseName) +
           " bytes (their group roles carry the name)";
  }
  if (user.empty()) return std::string("no user name given");
  if (user.size() > kMaxUserName) {
    return "the user name is " + std::to_string(user.size()) +
           " bytes long; the server keeps names of at most " + std::to_string(kMaxUserName) +
           " bytes";
  }
  return std::nullopt;
}

int ConnectTimeoutSeconds() {
  // libpq reads the variable as an integer: anything else is no timeout.
  if (const char* given = std::getenv("PGCONNECT_TIMEOUT")) return std::atoi(given);
  return 10;
}

std::string LoginFailure(const ServerAddress& address, std::string_view user,
                         const std::string& message, std::chrono::steady_clock::duration spent) {
  const std::string where = Where(address);
  // Said before the server is pinged: these fail the ping the same way.
  if (Says(message, "does not match host name")) {
    return "the server at " + where + " is not the host its certificate names: " + Reason(message);
  }
  if (Says(message, "certificate")) {
    return "the certificate of the server at " + where +
           " is not one the CA in PGSSLROOTCERT signed: " + Reason(message);
  }
  if (Says(message, "no pg_hba.conf entry")) {
    if (Says(message, "no encryption")) {
      return "the server at " + where + " takes logins of " + std::string(user) +
             " from this host over TLS only (set PGSSLMODE=verify-full and PGSSLROOTCERT)";
    }
    return "the server at " + where + " takes no login of " + std::string(user) +
           " from this host (no pg_hba.conf line for it)";
  }
  if (Says(message, kOnlyDetachedStandbys)) {
    return "no server of " + where +
           " can serve reads now: the standbys that answer have received nothing from a primary "
           "since they started (a server cut off and demoted, not yet rewound, may hold blocks "
           "that were never stored), and no primary answers (the cluster may be failing over); "
           "try again shortly";
  }
  if (address.several &&
      (Says(message, "session is read-only") || Says(message, "in hot standby mode"))) {
    return "no server of " + where +
           " takes writes now (the cluster has no primary: it may be failing over); try again "
           "shortly";
  }
  // libpq takes a timeout under its shortest as the shortest.
  const int given = ConnectTimeoutSeconds();
  const int timeout = given > 0 ? std::max(given, kShortestConnectTimeout) : 0;
  // Asked again (libpq's texts are localised, the ping's answer is not)
  // unless the attempt ran into the timeout, which libpq counts in whole
  // seconds: then the server did not answer, and asking again would wait as
  // long once more. The ping has what is left of the timeout, at least the
  // shortest libpq takes.
  PGPing ping = PQPING_NO_RESPONSE;
  if (timeout <= 0) {
    ping = Ping(address, 0);
  } else if (spent < std::chrono::seconds(timeout - 1)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::seconds(timeout) - spent);
    ping = Ping(address, std::max(kShortestConnectTimeout, static_cast<int>(left.count())));
  }
  if (ping == PQPING_NO_RESPONSE || ping == PQPING_NO_ATTEMPT) {
    return "cannot reach the server at " + where + ": " + Reason(message);
  }
  if (ping == PQPING_REJECT || Says(message, "the database system is starting up") ||
      Says(message, "the database system is not yet accepting connections") ||
      Says(message, "the database system is in recovery mode")) {
    return "the server at " + where +
           " is starting up (or recovering, or shutting down) and takes no logins yet: try again "
           "shortly";
  }
  if (Says(message, "the database system is shutting down")) {
    return "the server at " + where + " is shutting down and takes no logins";
  }
  // The server checks these after the password.
  if (Says(message, "too many connections for role")) {
    return "the user " + std::string(user) + " has as many connections to the server at " + where +
           " as its role's connection limit allows";
  }
  if (Says(message, "too many clients already") ||
      Says(message, "remaining connection slots are reserved")) {
    return "the server at " + where + " is full: it has as many connections as it allows";
  }
  // The server checks the database only after the password, so this tells
  // no stranger which databases exist.
  if (Says(message, "database \"" + address.database + "\" does not exist")) {
    return "there is no database " + address.database + " on the server at " + where;
  }
  if (Says(message, "permission denied for database")) {
    const RoleNames roles = RolesOf(address.database);
    return "the user " + std::string(user) + " has no role in the database " + address.database +
           " on the server at " + where + " (it is a member of none of " + roles.reader + ", " +
           roles.writer + " and " + roles.admin + ")";
  }
  if (Says(message, "is not permitted to log in")) {
    return "the user " + std::string(user) + " may not log in to the server at " + where +
           " (its role has NOLOGIN)";
  }
  return "wrong user name or password";
}

std::optional<Role> FindEngineRole(PgConnection& connection, const ServerAddress& address,
                                   std::string_view user, std::string& why) {
  const RoleNames roles = RolesOf(address.database);
  Role role;
  if (FindRole(connection, roles, role)) return role;
  PgParams params;
  params.Text(roles.reader);
  PgResult schema = connection.Exec(
      "SELECT pg_catalog.to_regclass('public.zelmde_procedures') IS NOT NULL AND "
      "EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = $1)",
      params);
  if (!schema.Int(0, 0)) {
    why = "the database " + address.database + " on the server at " + Where(address) +
          " has no engine schema (orvel init --host " + address.host + "/" + address.database +
          " makes one)";
  } else {
    why = "the user " + std::string(user) + " has no role in the database " + address.database +
          " on the server at " + Where(address) + " (it is a member of none of " + roles.reader +
          ", " + roles.writer + " and " + roles.admin + ")";
  }
  return std::nullopt;
}

}  // namespace zelmde_engine::postgres
