// The PostgreSQL backend: logins, connections, blocks and failures. The plans
// live in pg_plans.cc, the event log in pg_event_log.cc.
#include "stand-ins/zelmde-engine/postgres/pg_backend.h"

#include <cstring>
#include <string>
#include <vector>

#include "stand-ins/zelmde-engine/core/engine.h"

#include "stand-ins/zelmde-engine/postgres/pg_connection.h"
#include "stand-ins/zelmde-engine/postgres/pg_event_log.h"
#include "stand-ins/zelmde-engine/postgres/server_connect.h"

namespace zelmde_engine::postgres {

std::vector<std::pair<std::string, std::string>> ConnectOptions(const ServerAddress& address,
                                                                std::string_view user,
                                                                std::string_view password,
                                                                ServerTarget target) {
  std::vector<std::pair<std::string, std::string>> options = {
      {"host", address.host},
      {"port", address.ports.empty() ? std::to_string(address.port) : address.ports},
      {"dbname", address.database},
      {"user", std::string(user)},
      {"password", std::string(password)},
      {"client_encoding", "UTF8"},
      {"application_name", "zelmde-engine"},
      // A server that vanished without closing the socket is noticed within
      // seconds, not after the system's two hours.
      {"keepalives", "1"},
      {"keepalives_idle", "5"},
      {"keepalives_interval", "2"},
      {"keepalives_count", "3"},
      {"tcp_user_timeout", "15000"},
  };
  // In a cluster the limit is per server: a server cut off from the network
  // (its packets dropped) must not hold the search for the primary for long.
  if (!std::getenv("PGCONNECT_TIMEOUT")) {
    options.emplace_back("connect_timeout", address.several ? "4" : "10");
  }
  // In a cluster libpq tries the servers in turn and keeps the first that
  // fits: after a failover the next connection finds the new primary.
  if (address.several) {
    options.emplace_back("target_session_attrs",
                         target == ServerTarget::kStandbyIfAny ? "prefer-standby" : "read-write");
  }
  return options;
}

bool FindRole(PgConnection& connection, const RoleNames& roles, Role& role) {
  PgParams params;
  params.Text(roles.admin);
  params.Text(roles.writer);
  params.Text(roles.reader);
  // A group that does not exist counts as no membership.
  PgResult result = connection.Exec(
      "SELECT coalesce((SELECT pg_has_role(current_user, oid, 'MEMBER') FROM pg_roles "
      "WHERE rolname = $1), false), "
      "coalesce((SELECT pg_has_role(current_user, oid, 'MEMBER') FROM pg_roles "
      "WHERE rolname = $2), false), "
      "coalesce((SELECT pg_has_role(current_user, oid, 'MEMBER') FROM pg_roles "
      "WHERE rolname = $3), false)",
      params);
  if (result.Int(0, 0)) {
    role = Role::Admin;
  } else if (result.Int(0, 1)) {
    role = Role::Writer;
  } else if (result.Int(0, 2)) {
    role = Role::Reader;
  } else {
    return false;
  }
  return true;
}

namespace {

// A database a session logged in to. Keeps the login's password in memory
// (wiped when the session ends) to open the connections of its objects; the
// server keeps the only verifier.
class PgDatabase : public Database {
 public:
  PgDatabase(Role role, ServerAddress address, std::string user, std::string password,
             PgConnection first, ServerTarget first_target)
      : Database(role),
        address_(std::move(address)),
        roles_(RolesOf(address_.database)),
        user_(std::move(user)),
        password_(std::move(password)),
        first_(std::move(first)),
        first_target_(first_target) {}
  ~PgDatabase() override {
    volatile char* p = password_.data();
    for (std::size_t i = 0; i < password_.size(); ++i) p[i] = 0;
  }

  std::unique_ptr<DbConnection> Connect() override {
    return std::make_unique<PgDbConnection>(role(), roles_, Open(ReadTarget()));
  }
  // LISTEN and durable cursors work on the primary only.
  std::unique_ptr<EventLog> OpenEventLog() override {
    return std::make_unique<PgEventLog>(Open(ServerTarget::kPrimary));
  }
  std::string Identity() const override {
    return address_.host + ":" + std::to_string(address_.port) + "/" + address_.database;
  }

 private:
  ServerTarget ReadTarget() const {
    return role() == Role::Reader && address_.standbyReads ? ServerTarget::kStandbyIfAny
                                                           : ServerTarget::kPrimary;
  }

  PgConnection Open(ServerTarget target) {
    if (first_ && !first_.Broken() && first_target_ == target) return std::move(first_);
    PgConnection connection = ConnectToServer(address_, user_, password_, target);
    PrepareSession(connection, role(), roles_);
    return connection;
  }

  ServerAddress address_;
  RoleNames roles_;
  std::string user_;
  std::string password_;
  PgConnection first_;  // the login's own connection, for the first object
  ServerTarget first_target_;
};

// Why a login's connection failed, in words for the user. An unreachable
// server and a missing database read apart; a refused login reads as a wrong
// password whether the user exists or not, as the server itself says. The
// server is asked once more, without a login (PQpingParams), whether it
// answers at all: libpq's texts are localised and say no more reliably.
std::string LoginFailure(const ServerAddress& address, const std::string& message) {
  const std::string where = address.host + ":" + std::to_string(address.port);
  std::vector<std::pair<std::string, std::string>> options = ConnectOptions(address, "", "");
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : options) {
    if (key == "user" || key == "password") continue;
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  if (PQpingParams(keys.data(), values.data(), 0) == PQPING_NO_RESPONSE) {
    // libpq says where it tried first; the address is said once.
    std::string reason = message;
    if (reason.rfind("connection to server ", 0) == 0) {
      if (std::size_t failed = reason.find(" failed: "); failed != std::string::npos) {
        reason.erase(0, failed + std::strlen(" failed: "));
      }
    }
    return "cannot reach the server at " + where + ": " + reason;
  }
  // The server checks the database only after the password, so this tells
  // no stranger which databases exist.
  if (message.find("database \"" + address.database + "\" does not exist") != std::string::npos) {
    return "there is no database " + address.database + " on the server at " + where;
  }
  return "wrong user name or password";
}

class PgBackend : public Backend {
 public:
  std::shared_ptr<Database> Login(const std::string& host, std::uint32_t port,
                                  std::string_view user, std::string_view password) override {
    try {
      ServerAddress address = ParseServerHost(host, port);
      if (!address.invalid.empty()) {
        NoteOpenFailure("cannot use the host " + host + ": " + address.invalid);
        return nullptr;
      }
      if (address.host.empty() || address.database.size() > kMaxDatabaseName || user.empty()) {
        return nullptr;
      }
      ServerTarget target =
          address.standbyReads ? ServerTarget::kStandbyIfAny : ServerTarget::kPrimary;
      PgConnection connection;
      try {
        connection = ConnectToServer(address, user, password, target);
      } catch (const PgError& error) {
        NoteOpenFailure(LoginFailure(address, error.what()));
        return nullptr;
      }
      Role role;
      if (!FindRole(connection, RolesOf(address.database), role)) return nullptr;
      PrepareSession(connection, role, RolesOf(address.database));
      // "?standby" is for readers: another role's login connection may sit
      // on a standby, so its objects open their own on the primary.
      return std::make_shared<PgDatabase>(role, std::move(address), std::string(user),
                                          std::string(password), std::move(connection), target);
    } catch (const std::exception&) {
      // A refused login, an unreachable server: the caller learns no more.
      return nullptr;
    }
  }
};

}  // namespace

Backend& PostgresBackend() {
  static PgBackend backend;
  return backend;
}

}  // namespace zelmde_engine::postgres
