// Administration of the engine's database on a PostgreSQL server: the
// database with its schema and group roles, login users, procedures, the
// calculation table and further archive tables: the server's side of
// core/admin.h. Callers that serve users reach it through AdministrationFor;
// tests of this backend's own behaviour may call it directly.
//
// Every function connects as `login` (a role of the server, by SCRAM), does
// its work in one transaction where the server allows it, and disconnects.
// CreateServerDatabase needs a login that may create databases and roles;
// the user functions one that may create roles (CREATEROLE) or a superuser;
// the others an admin of the database.
//
// Passwords never reach the server in clear text: a user's password becomes
// a SCRAM-SHA-256 verifier on this machine (PQencryptPasswordConn), and only
// the verifier is sent, so no statement, server log line or error holds the
// password.
//
// Threads: any thread. Failure: AdminError (core/admin.h) with the server's
// message; a failed call changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/stand-ins/zelmde-engine/core/admin.h"
#include "orvelnet/stand-ins/zelmde-engine/postgres/server_address.h"

namespace zelmde_engine::postgres {

struct ServerLogin {
  ServerAddress address;  // the engine's database on the server
  std::string user;
  std::string password;
};

// Creates the database if the server lacks it, its group roles, the schema
// and the first admin user. Fails if the schema exists already, except that
// the events of a schema made before gap-free event numbering are brought up
// to date (and nothing else is done). When
// `adminUser` is the login itself, the login becomes the engine's admin (a
// member of the admin group) and `adminPassword` is not used.
void CreateServerDatabase(const ServerLogin& login, std::string_view adminUser,
                          std::string_view adminPassword);

// Drops the database (ending its sessions), its group roles and the users
// that are members of no other role than its groups (never the login
// itself); nothing when the server lacks the database.
void DropServerDatabase(const ServerLogin& login);

void AddServerUser(const ServerLogin& login, std::string_view name, std::string_view password,
                   Role role);
// Never the last admin.
void RemoveServerUser(const ServerLogin& login, std::string_view name);
void SetServerRole(const ServerLogin& login, std::string_view name, Role role);
void SetServerPassword(const ServerLogin& login, std::string_view name, std::string_view password);
// The database's users (logins in its groups), ordered by name.
std::vector<UserInfo> ListServerUsers(const ServerLogin& login);

// A named procedure: one statement with :NAME parameters. Checked by
// preparing it.
void DefineServerProcedure(const ServerLogin& login, std::string_view name, std::string_view sql);
void PutServerCalcText(const ServerLogin& login, std::int32_t id, std::string_view text);
// Another archive table with the layout of arch (name folded to lower case,
// as SQL folds an unquoted name); with `raiseEvents` its writes raise the
// event of its upper-case name.
void CreateServerArchiveTable(const ServerLogin& login, std::string_view name,
                              bool raiseEvents = true);
// How long the event log keeps events: every event numbered within
// `keepTime` (default kDefaultEventKeepTime), and with `keepMost` at most
// that many of the newest (a log row, one statement's events, goes when its
// last event is older than those). Past either bound a subscriber is told
// how many it lost.
void SetServerEventRetention(const ServerLogin& login, std::chrono::seconds keepTime,
                             std::optional<std::int64_t> keepMost);
// Whether commits put their events into their notification, so that a
// subscriber that is up to date delivers them one one-way trip after the
// commit without reading the log. Off by default: any login may NOTIFY, so
// turning it on declares that no login of the database would forge a
// notification (one that did could show subscribers events never committed
// and hide real ones). Subscribers read it when their object opens.
void SetServerEventsInNotify(const ServerLogin& login, bool on);

// The administration (core/admin.h) of the engine's database `login`
// names; holds the login's password and wipes it when it goes.
std::unique_ptr<Administration> ServerAdministration(ServerLogin login);

}  // namespace zelmde_engine::postgres
