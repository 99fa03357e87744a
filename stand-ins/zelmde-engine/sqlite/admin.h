// Administration of a zelmde-local database: creating the file with its
// schema, managing users and the named procedures. This is the engine's own
// C++ API, not part of ZelMDE's interface; the orvel tool and the tests use it
// to prepare databases that programs then open through MDSesOpen.
//
// Threads: every function opens its own connection to the file, does its work
// in one transaction and closes it again, so any thread may call any of them
// at any time, also while sessions of the engine have the file open.
//
// Failure: every function throws AdminError (with a text that names what
// failed, never a password) and leaves the database as it was.
//
// Texts are UTF-8. A user name, password, procedure statement or
// calculation text holding a NUL is refused (no client could pass it whole
// through the native interface). Passwords are stored only as argon2id
// hashes (libsodium crypto_pwhash_str, kLoginHashCost in password.h).
#pragma once

#include <cstdint>
#include <filesystem>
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

// Thrown by every function of this header on failure.
class AdminError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UserInfo {
  std::string name;
  Role role = Role::Reader;
};

// Creates a new database file with the engine's schema (archive table ARCH,
// calculation table T_CALC, procedures, users and the event log) and its
// first user, an admin. Fails if the file exists already (nothing is
// overwritten) or the name or password is empty or holds a NUL.
void CreateDatabase(const std::filesystem::path& file, std::string_view adminUser,
                    std::string_view adminPassword);

// Adds a user. Fails if the name exists, or the name or password is empty or
// holds a NUL.
void AddUser(const std::filesystem::path& file, std::string_view name, std::string_view password,
             Role role);

// Removes a user. Fails if there is no such user, or if it is the last admin
// (a database without an admin could never be administered again).
void RemoveUser(const std::filesystem::path& file, std::string_view name);

// Changes a user's role. Fails if there is no such user, or if it would leave
// the database without an admin.
void SetRole(const std::filesystem::path& file, std::string_view name, Role role);

// Replaces a user's password. Fails if there is no such user or the password
// is empty.
void SetPassword(const std::filesystem::path& file, std::string_view name,
                 std::string_view password);

// All users, ordered by name.
std::vector<UserInfo> ListUsers(const std::filesystem::path& file);

// Defines (or replaces) a named procedure: one SQL statement whose named
// parameters (:NAME, @NAME or $NAME) are the fields a client sets before the
// post, e.g. "INSERT INTO T (A, B) VALUES (:A, :B)". A statement that returns
// rows fills the client's result array. The statement is checked by preparing
// it; fails if it does not prepare or the name is empty. The names
// "WRITE_ARCH", "READ_ARCH" and "READ_ARCH_RANGE" are the engine's own and
// cannot be defined.
void DefineProcedure(const std::filesystem::path& file, std::string_view name,
                     std::string_view sql);

// Removes a named procedure. Fails if there is no such procedure.
void RemoveProcedure(const std::filesystem::path& file, std::string_view name);

// Adds or replaces one row of the calculation table T_CALC: its text under
// its id (the text that CreateData reads).
void PutCalcText(const std::filesystem::path& file, std::int32_t id, std::string_view text);

// Creates another archive table with the layout of ARCH (ID, DT, VAL,
// STATE, keyed on ID and DT) that TABLE_NAME may then name; with
// `raiseEvents`, a trigger raises the event `name` (fields ID, DT, VAL,
// STATE) for each row written, as ARCH does. Fails if a table of that name
// exists.
void CreateArchiveTable(const std::filesystem::path& file, std::string_view name,
                        bool raiseEvents = true);

// Why the last MDSesOpen called on this thread failed, in words for the user:
// "wrong user name or password" (an unknown user and a wrong password read
// alike), "... is not a regular file", "... not a database or damaged (...)",
// "... the disk is full (...)", "... is not a zelmde-engine database", the
// session limit, ...; empty after a success. Never names a password.
std::string LastOpenFailure();

// The rows that the INSERT, UPDATE and DELETE statements posted through
// mMDBCliSql on the database client object `objid` in its current or last
// block changed themselves (sqlite3_changes64 of each, or the server's
// command tag, summed; rows written by triggers, such as the engine's event
// log, are not counted); -1 when none of them began with one of those words
// (a statement led by WITH included) or the object is unknown.
// Counted when the statement ran, whether its block committed or not.
std::int64_t LastStatementChanges(std::uint32_t objid);

// ---- Settings ---------------------------------------------------------------
//
// The engine reads these environment variables at each MDEInit (and each
// admin call reads them afresh), so a test sets them before it starts:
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
