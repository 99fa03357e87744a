// The PostgreSQL backend: logins, connections, blocks and failures. The plans
// live in pg_plans.cc, the event log in pg_event_log.cc.
#include "stand-ins/zelmde-engine/postgres/pg_backend.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stand-ins/zelmde-engine/core/engine.h"
#include "stand-ins/zelmde-engine/core/wipe.h"

#include "stand-ins/zelmde-engine/postgres/login_failure.h"
#include "stand-ins/zelmde-engine/postgres/pg_connection.h"
#include "stand-ins/zelmde-engine/postgres/pg_event_log.h"
#include "stand-ins/zelmde-engine/postgres/schema.h"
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

namespace {

// The login's membership in the three groups, and for an admin the admin
// group taken as the connection's role (SET ROLE by set_config), in one
// statement: $1 admin, $2 writer, $3 reader.
constexpr const char* kFindRole =
    "WITH m AS (SELECT "
    "coalesce((SELECT pg_catalog.pg_has_role(current_user, oid, 'MEMBER') FROM "
    "pg_catalog.pg_roles WHERE rolname = $1), false) AS admin, "
    "coalesce((SELECT pg_catalog.pg_has_role(current_user, oid, 'MEMBER') FROM "
    "pg_catalog.pg_roles WHERE rolname = $2), false) AS writer, "
    "coalesce((SELECT pg_catalog.pg_has_role(current_user, oid, 'MEMBER') FROM "
    "pg_catalog.pg_roles WHERE rolname = $3), false) AS reader) "
    "SELECT admin, writer, reader, "
    "CASE WHEN admin THEN pg_catalog.set_config('role', $1, false) END IS NOT NULL FROM m";

PgParams RoleParams(const RoleNames& roles) {
  PgParams params;
  params.Text(roles.admin);
  params.Text(roles.writer);
  params.Text(roles.reader);
  return params;
}

}  // namespace

bool FindRole(PgConnection& connection, const RoleNames& roles, Role& role) {
  PgParams params = RoleParams(roles);
  // A group that does not exist counts as no membership.
  PgResult result = connection.Exec(kFindRole, params);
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

// A connection the login opened for an event log, with the answer of
// PgEventLog::kTrustQuery once it has come.
struct Listening {
  PgConnection connection;
  std::shared_ptr<std::optional<bool>> trusted;
};

// A database a session logged in to. Keeps the login's password in memory
// (wiped when the session ends) to open the connections of its objects; the
// server keeps the only verifier.
//
// Connections: a login to one server opens three at once, whose handshakes
// overlap, so that a session costs the round trips of one: its own, which
// the first database client object takes, and two for the event client
// object's two readers of the event log. Objects beyond
// these, and every object of a session on a cluster of servers (where the
// servers are tried in turn), open their own connection when they are made.
class PgDatabase : public Database {
 public:
  PgDatabase(Role role, ServerAddress address, std::string user, std::string password,
             PgConnection first, ServerTarget first_target, std::vector<Listening> listening)
      : Database(role),
        address_(std::move(address)),
        roles_(RolesOf(address_.database)),
        user_(std::move(user)),
        password_(std::move(password)),
        first_(std::move(first)),
        first_target_(first_target),
        listening_(std::move(listening)) {}
  ~PgDatabase() override { WipeSecret(password_); }

  std::unique_ptr<DbConnection> Connect() override {
    return std::make_unique<PgDbConnection>(role(), roles_, Open(ReadTarget()));
  }
  // LISTEN and durable cursors work on the primary only.
  std::unique_ptr<EventLog> OpenEventLog() override {
    PgConnection connection;
    std::optional<bool> trusted;
    {
      std::lock_guard lock(mutex_);
      while (!listening_.empty() && !connection) {
        Listening spare = std::move(listening_.back());
        listening_.pop_back();
        // Its role, LISTEN and question went out at the login: their
        // answers must have been good, else it is not used.
        if (spare.connection && !spare.connection.Broken() && spare.connection.SettledCleanly() &&
            spare.trusted->has_value()) {
          connection = std::move(spare.connection);
          trusted = **spare.trusted;
        }
      }
    }
    if (!connection) return std::make_unique<PgEventLog>(Open(ServerTarget::kPrimary));
    return std::make_unique<PgEventLog>(std::move(connection), trusted);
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
    {
      std::lock_guard lock(mutex_);
      if (first_ && !first_.Broken() && first_target_ == target) return std::move(first_);
    }
    PgConnection connection;
    const auto started = std::chrono::steady_clock::now();
    try {
      connection = ConnectToServer(address_, user_, password_, target);
    } catch (const PgError& error) {
      // Said as a login's refusal is (a server starting up, full, ...).
      throw PgError(error.sqlstate(), LoginFailure(address_, user_, error.what(),
                                                   std::chrono::steady_clock::now() - started));
    }
    PrepareSession(connection, role(), roles_);
    return connection;
  }

  ServerAddress address_;
  RoleNames roles_;
  std::string user_;
  std::string password_;
  std::mutex mutex_;
  PgConnection first_;  // the login's own connection, for the first object
  ServerTarget first_target_;
  std::vector<Listening> listening_;  // for the event client's readers
};

// How many connections a login to one server opens at once: its own and the
// event client's two (see PgDatabase).
constexpr int kLoginConnections = 3;

class PgBackend : public Backend {
 public:
  std::shared_ptr<Database> Login(const std::string& host, std::uint32_t port,
                                  std::string_view user, std::string_view password) override {
    try {
      ServerAddress address = ParseServerHost(host, port);
      if (std::optional<std::string> why = RefuseBeforeConnecting(host, address, user)) {
        NoteOpenFailure(std::move(*why));
        return nullptr;
      }
      ServerTarget target =
          address.standbyReads ? ServerTarget::kStandbyIfAny : ServerTarget::kPrimary;
      PgConnection connection;
      std::vector<PgConnection> opened;
      const auto started = std::chrono::steady_clock::now();
      try {
        if (target == ServerTarget::kPrimary) {
          try {
            opened = PgConnection::OpenTogether(ConnectOptions(address, user, password, target),
                                                kLoginConnections);
            connection = std::move(opened.front());
          } catch (const PgError&) {
            // In a cluster a refusing standby, or a server cut off that holds
            // the search past the timeout, stops libpq's search: each server
            // is then asked alone, one connection after another.
            if (!address.several) throw;
            opened.clear();
            connection = ConnectToServer(address, user, password, target);
          }
        } else {
          // What the server is goes with the role's question, below.
          connection = ConnectToServer(address, user, password, target, ServerCheck::kCallerAsks);
        }
      } catch (const PgError& error) {
        NoteOpenFailure(
            LoginFailure(address, user, error.what(), std::chrono::steady_clock::now() - started));
        return nullptr;
      }
      // A reader that prefers a standby must not read from a detached one
      // (server_connect.h): asked in the role's round trip.
      const bool checkServer = target == ServerTarget::kStandbyIfAny && address.several;
      ServerKind kind = ServerKind::kStandby;
      if (checkServer) {
        connection.Queue(kServerKindQuery,
                         [&kind](const PgResult& answer) { kind = ServerKindOf(answer); });
      }
      const RoleNames roles = RolesOf(address.database);
      // The others ask the same and listen, in the same round trip as the
      // login's own question.
      std::vector<Listening> listening;
      for (std::size_t i = 1; i < opened.size(); ++i) {
        if (!opened[i]) continue;
        auto trusted = std::make_shared<std::optional<bool>>();
        opened[i].QueueParams(kFindRole, RoleParams(roles));
        opened[i].Queue(PgEventLog::kTrustQuery, [trusted](const PgResult& result) {
          *trusted = result.Rows() == 1 && !result.Null(0, 0) && result.Int(0, 0) == 1;
        });
        opened[i].SendQueued();
        listening.push_back({std::move(opened[i]), std::move(trusted)});
      }
      std::string why;
      // FindRole (through FindEngineRole) also takes an admin's group role.
      std::optional<Role> found = FindEngineRole(connection, address, user, why);
      if (found == Role::Reader && kind == ServerKind::kDetachedStandby) {
        connection.Close();
        try {
          connection = ConnectPastDetached(address, user, password);
        } catch (const PgError& error) {
          NoteOpenFailure(LoginFailure(address, user, error.what(),
                                       std::chrono::steady_clock::now() - started));
          return nullptr;
        }
        found = FindEngineRole(connection, address, user, why);
      }
      if (!found) {
        NoteOpenFailure(std::move(why));
        return nullptr;
      }
      // "?standby" is for readers: another role's login connection may sit
      // on a standby, so its objects open their own on the primary.
      return std::make_shared<PgDatabase>(*found, std::move(address), std::string(user),
                                          std::string(password), std::move(connection), target,
                                          std::move(listening));
    } catch (const std::exception& error) {
      // The server took the login but not the session's set-up (or the
      // connection went in between): its message, which holds no value.
      NoteOpenFailure(std::string("the server refused the session: ") + error.what());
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
