// Administration of the engine's databases, whatever stores them: creating
// and dropping a database, its users and their roles and passwords, named
// procedures, calculation texts and further archive tables. This is the
// engine's own C++ API, not part of ZelMDE's interface; the orvel tool, the
// examples and the tests prepare databases through it that programs then
// open through MDSesOpen. Each backend implements Administration
// (sqlite/admin.h, postgres/admin.h); AdministrationFor picks one by the
// port, by the rule that picks a session's backend (BackendForPort).
//
// Threads: an Administration is used by one thread at a time; every call
// opens its own connection and closes it again, so any number of them may
// work at once, also while sessions have the database open.
//
// Failure: every call throws AdminError (with a text that names what failed,
// never a password) and leaves the database as it was.
//
// Texts are UTF-8. A name, password, procedure statement or calculation text
// holding a NUL is refused (no client could pass it whole through the native
// interface). Passwords are kept only as hashes or verifiers.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/stand-ins/zelmde-engine/core/role.h"

namespace zelmde_engine {

// The role's name as stored in the database and shown by tools: "reader",
// "writer", "admin".
std::string_view RoleName(Role role) noexcept;

// The role of a name as RoleName gives it. Throws AdminError for any other
// text.
Role ParseRole(std::string_view name);

// Thrown by every administration call on failure.
class AdminError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UserInfo {
  std::string name;
  Role role = Role::Reader;
};

// Where a database is and who administers it, as a session names it: `port`
// 0 is the SQLite file `host` (the file's permissions are the login: `user`
// and `password` are not used); `port` > 0 is "server/database" (or
// "server", for the database "orvel") on a PostgreSQL server, administered
// by the server's login `user`, which needs to be allowed to create
// databases and roles for CreateDatabase and DropDatabase, to create roles
// (CREATEROLE) for the user calls, and to be an admin of the database for
// the rest. Intentionally copyable.
struct AdminLogin {
  std::string host;
  std::uint32_t port = 0;
  std::string user;
  std::string password;
};

// One database's administration. Not copyable; holds the login's password
// until it goes (and wipes it then).
class Administration {
 public:
  virtual ~Administration() = default;
  Administration(const Administration&) = delete;
  Administration& operator=(const Administration&) = delete;

  // Creates the database with the engine's schema (archive table ARCH,
  // calculation table T_CALC, procedures, users, the event log) and its
  // first user, an admin. Fails if the database (a file) or its schema (on
  // a server) exists already, or the name or password is empty. On a server,
  // when `adminUser` is the login itself, the login becomes the admin and
  // `adminPassword` is not used.
  virtual void CreateDatabase(std::string_view adminUser, std::string_view adminPassword) = 0;
  // Removes the database with everything that is only its: the file with
  // its journals, or the server's database with its group roles and the
  // users that belong to no other database (never the login itself). A
  // database that is not there is no failure; a file that is not an engine
  // database is refused and kept.
  virtual void DropDatabase() = 0;

  // Adds a user. Fails if the name exists, or the name or password is
  // empty.
  virtual void AddUser(std::string_view name, std::string_view password, Role role) = 0;
  // Removes a user. Fails if there is no such user, or if it is the last
  // admin (a database without an admin could never be administered again).
  virtual void RemoveUser(std::string_view name) = 0;
  // Changes a user's role. Fails if there is no such user, or if it would
  // leave the database without an admin.
  virtual void SetRole(std::string_view name, Role role) = 0;
  // Replaces a user's password. Fails if there is no such user or the
  // password is empty.
  virtual void SetPassword(std::string_view name, std::string_view password) = 0;
  // All users, ordered by name.
  virtual std::vector<UserInfo> ListUsers() = 0;

  // Defines (or replaces) a named procedure: one SQL statement whose named
  // parameters (:NAME) are the fields a client sets before the post. Checked
  // by preparing it; fails if it does not prepare or the name is empty or
  // one of the engine's own (WRITE_ARCH, READ_ARCH, READ_ARCH_RANGE).
  virtual void DefineProcedure(std::string_view name, std::string_view sql) = 0;
  // Adds or replaces one row of the calculation table: its text under its
  // id (the text that CreateData reads).
  virtual void PutCalcText(std::int32_t id, std::string_view text) = 0;
  // Creates another archive table with the layout of ARCH that TABLE_NAME
  // may then name; with `raiseEvents`, its writes raise the event of its
  // (upper-case) name with the fields ID, DT, VAL, STATE, as ARCH does.
  // Fails if a table of that name exists.
  virtual void CreateArchiveTable(std::string_view name, bool raiseEvents = true) = 0;

 protected:
  Administration() = default;
};

// The administration of the database `login` names, by its port (see
// AdminLogin). Connects to nothing yet; every call does.
std::unique_ptr<Administration> AdministrationFor(AdminLogin login);

// ---- Settings ---------------------------------------------------------------
//
// The engine reads these environment variables at each MDEInit (and each
// administration call reads them afresh), so a test sets them before it
// starts:
//
//   ZELMDE_LOCAL_PWHASH=min   hash and verify passwords with libsodium's MIN
//                             limits instead of the login cost. For test suites
//                             only: such hashes are cheap to attack. Hashes
//                             carry their own limits, so a database made with
//                             one setting opens with the other.
//   ZELMDE_LOCAL_POLL_MS=N    how often (milliseconds, default 20, 1..10000)
//                             each subscribing session's event thread looks
//                             for events committed by other processes; commits
//                             of the own process wake it at once.
//   ZELMDE_LOCAL_BUSY_MS=N    how long (milliseconds, default 5000) a
//                             statement waits for a lock held by another
//                             connection before it fails.
//   ZELMDE_LOCAL_EVENT_KEEP=N how many of the newest events the log keeps
//                             (default 100000); older ones are removed when a
//                             block that raised events commits.
//   ZELMDE_LOCAL_STATEMENT_MS=N how long (milliseconds, default 0: no limit)
//                             one statement may run before it is stopped
//                             with an error naming the limit.

}  // namespace zelmde_engine
