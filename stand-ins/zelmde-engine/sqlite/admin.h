// Administration of an SQLite database of the engine: creating the file with
// its schema, managing users and the named procedures. Callers that serve
// users reach it through core/admin.h (AdministrationFor); tests of this
// backend's own behaviour may call it directly.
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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/stand-ins/zelmde-engine/core/admin.h"
#include "orvelnet/stand-ins/zelmde-engine/core/diagnostics.h"
#include "orvelnet/stand-ins/zelmde-engine/core/role.h"

namespace zelmde_engine {

// The administration (core/admin.h) of the database file `file`.
std::unique_ptr<Administration> SqliteAdministration(std::filesystem::path file);

// The same operations as free functions of the file, for the engine's own
// tests and tools of this backend.

// Creates a new database file with the engine's schema (archive table ARCH,
// calculation table T_CALC, procedures, users and the event log) and its
// first user, an admin. Fails if the file exists already (nothing is
// overwritten) or the name or password is empty or holds a NUL.
void CreateDatabase(const std::filesystem::path& file, std::string_view adminUser,
                    std::string_view adminPassword);

// Removes the database file with its journals; nothing when there is no
// file. Refuses (and keeps) a file that is not a database of this engine.
void DropDatabase(const std::filesystem::path& file);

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

}  // namespace zelmde_engine
