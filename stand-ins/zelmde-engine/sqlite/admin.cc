#include "stand-ins/zelmde-engine/sqlite/admin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "stand-ins/zelmde-engine/core/names.h"
#include "stand-ins/zelmde-engine/core/settings.h"
#include "stand-ins/zelmde-engine/sqlite/connection.h"
#include "stand-ins/zelmde-engine/sqlite/password.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace zelmde_engine {
namespace {

// One admin call: its connection and its transaction, rolled back unless
// committed.
class AdminSession {
 public:
  // Settings are reloaded first because EngineConnection reads the busy timeout and the statement
  // limit while it is constructed. If a step here throws, the destructor does not run, but no
  // transaction is open by then either.
  explicit AdminSession(const std::filesystem::path& file) : file_(file.string()) {
    ReloadSettings();
    try {
      CheckDatabaseFile(file_);
    } catch (const SqliteError& error) {
      throw AdminError(error.what());
    }
    try {
      connection_ = std::make_unique<EngineConnection>(file_, Role::Admin);
      // Role checks are off for the whole session. Without this scope the authorizer would refuse
      // even the BEGIN below, since it denies transaction statements to every role, admin
      // included.
      internal_ = std::make_unique<EngineConnection::InternalScope>(*connection_);
      // The write lock is taken before anything is read, so what a call checks still holds when it
      // writes. With two admins left and two calls each removing one, the second call waits, then
      // counts 1 and refuses.
      Exec(db(), "BEGIN IMMEDIATE");
    } catch (const SqliteError& error) {
      throw AdminError("cannot open database " + file_ + ": " + error.what());
    }
  }
  ~AdminSession() {
    // Autocommit is off only while a transaction is open, so nothing happens here after a
    // successful Commit. The result of the ROLLBACK is ignored because a destructor must not
    // throw.
    if (connection_ && sqlite3_get_autocommit(db()) == 0) {
      sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  AdminSession(const AdminSession&) = delete;
  AdminSession& operator=(const AdminSession&) = delete;

  sqlite3* db() const { return connection_->db(); }
  EngineConnection& connection() { return *connection_; }
  void Commit() { Exec(db(), "COMMIT"); }

 private:
  std::string file_;
  std::unique_ptr<EngineConnection> connection_;
  // Declared after connection_ so that it is destroyed first: the scope refers to the connection.
  std::unique_ptr<EngineConnection::InternalScope> internal_;
};

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary such as the result of
// HashPassword may be passed. The length is given, so the view needs no terminating NUL.
void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A text that goes through the native interface as a NUL-terminated copy
// (user names, passwords) or is read back as one (names, calculation
// texts): a NUL inside would arrive as a shorter text, so it is refused
// before anything changes.
void RequireNoNul(std::string_view text, const std::string& what) {
  if (text.find('\0') != std::string_view::npos) {
    throw AdminError(what + " holds a NUL character, which no client can pass whole");
  }
}

// `what` is put in front of " name": "the user" gives "the user name is empty".
void RequireName(std::string_view name, const char* what) {
  if (name.empty()) throw AdminError(std::string(what) + " name is empty");
  RequireNoNul(name, std::string(what) + " name");
}

void RequirePassword(std::string_view password) {
  if (password.empty()) throw AdminError("the password is empty");
  RequireNoNul(password, "the password");
}

// The user's role, or none.
std::optional<Role> UserRole(sqlite3* db, std::string_view name) {
  Statement stmt = Prepare(db, "SELECT ROLE FROM ZELMDE_USERS WHERE NAME = ?1");
  BindText(stmt.get(), 1, name);
  int rc = sqlite3_step(stmt.get());
  Check(db, rc);
  if (rc != SQLITE_ROW) return std::nullopt;
  // A stored role that is none of the three names throws AdminError, which Guard lets through
  // unchanged.
  return ParseRole(ColumnText(stmt.get(), 0));
}

// The literal must stay equal to RoleName(Role::Admin), the text under which admins are stored.
// COUNT(*) always yields one row, so the column is read without testing for one.
std::int64_t AdminCount(sqlite3* db) {
  Statement stmt = Prepare(db, "SELECT COUNT(*) FROM ZELMDE_USERS WHERE ROLE = 'admin'");
  Check(db, sqlite3_step(stmt.get()));
  return sqlite3_column_int64(stmt.get(), 0);
}

// Callers need this check because an UPDATE or DELETE that matches no row succeeds in SQLite and
// would pass for a change made.
Role ExistingUser(sqlite3* db, std::string_view name) {
  std::optional<Role> role = UserRole(db, name);
  if (!role) throw AdminError("there is no user named " + std::string(name));
  return *role;
}

// Runs `work` and turns SQLite's failures into AdminError.
template <typename Work>
auto Guard(const char* what, Work work) {
  try {
    // An AdminError thrown by `work` is not caught, so its text reaches the caller without the
    // `what` prefix.
    return work();
  } catch (const SqliteError& error) {
    throw AdminError(std::string(what) + ": " + error.what());
  }
}

// A stored user whose name equals `name` ignoring the case of A-Z.
std::optional<std::string> UserNamedAlike(sqlite3* db, std::string_view name) {
  Statement stmt = Prepare(db, "SELECT NAME FROM ZELMDE_USERS WHERE NAME = ?1 COLLATE NOCASE");
  BindText(stmt.get(), 1, name);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  return std::string(text != nullptr ? text : "");
}

// Does not look for an existing user of that name. The caller does so where it matters and holds
// the transaction that this insert belongs to.
void InsertUser(sqlite3* db, std::string_view name, std::string_view password, Role role) {
  Statement stmt = Prepare(db, "INSERT INTO ZELMDE_USERS (NAME, ROLE, PWHASH) VALUES (?1, ?2, ?3)");
  BindText(stmt.get(), 1, name);
  BindText(stmt.get(), 2, RoleName(role));
  BindText(stmt.get(), 3, HashPassword(password));
  StepDone(db, stmt.get());
}

// SameIdentifier ignores ASCII case, so "write_arch" is refused like "WRITE_ARCH".
bool IsBuiltInProcedure(std::string_view name) {
  return SameIdentifier(name, kWriteArchProc) || SameIdentifier(name, kReadArchProc) ||
         SameIdentifier(name, kReadArchRangeProc);
}

}  // namespace

void CreateDatabase(const std::filesystem::path& file, std::string_view adminUser,
                    std::string_view adminPassword) {
  RequireName(adminUser, "the admin user's");
  RequirePassword(adminPassword);
  ReloadSettings();
  std::error_code ignored;
  // exists() follows links and reports a dangling one as absent, so links are tested separately.
  // An error while testing counts as absent and shows up at the open below.
  if (std::filesystem::exists(file, ignored) || std::filesystem::is_symlink(file, ignored)) {
    throw AdminError("cannot create " + file.string() + ": the file exists");
  }
  std::string name = file.string();
  // Set only once O_EXCL has proved that the file is ours, so the clean-up cannot delete one that
  // another process made after the test above.
  bool created = false;
  try {
    // The file holds the password hashes: made for its owner only, whatever
    // the umask, before SQLite opens it (its journals take the file's mode).
    // Closed before SQLite opens it, while no lock of ours is on it.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int error = errno;
      throw AdminError(error == EEXIST ? "the file exists" : std::strerror(error));
    }
    created = true;
    // The umask can take bits away from the mode given to open, so it is set again here. errno is
    // saved before close can overwrite it, and the throw waits until the descriptor is closed.
    const int modeError = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    ::close(fd);
    if (modeError != 0) throw AdminError(std::strerror(modeError));
    Connection db = OpenConnection(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    // Must come before BEGIN, as SQLite cannot switch to WAL inside a transaction. The mode is
    // stored in the file, so later connections find it set.
    Exec(db.get(), "PRAGMA journal_mode = WAL");
    Exec(db.get(), "BEGIN IMMEDIATE");
    CreateSchema(db.get());
    InsertUser(db.get(), adminUser, adminPassword, Role::Admin);
    Exec(db.get(), "COMMIT");
  } catch (const std::exception& error) {
    // The connection was closed when the try block unwound, so the file and its journals can go.
    if (created) {
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::remove(name + suffix, ignored);
      }
    }
    throw AdminError("cannot create " + name + ": " + error.what());
  }
}

void AddUser(const std::filesystem::path& file, std::string_view name, std::string_view password,
             Role role) {
  RequireName(name, "the user");
  RequirePassword(password);
  AdminSession session(file);
  Guard("cannot add the user", [&] {
    if (UserRole(session.db(), name)) {
      throw AdminError("there is a user named " + std::string(name) + " already");
    }
    // Logins compare names exactly, so operator and Operator would be two
    // users a person cannot tell apart: a new name may not differ from a
    // stored one in letter case (A-Z) alone. Users stored so stay.
    if (const auto other = UserNamedAlike(session.db(), name)) {
      throw AdminError("there is a user named " + *other + " already, which differs from " +
                       std::string(name) + " only in letter case");
    }
    InsertUser(session.db(), name, password, role);
    session.Commit();
  });
}

void RemoveUser(const std::filesystem::path& file, std::string_view name) {
  RequireNoNul(name, "the user name");
  AdminSession session(file);
  Guard("cannot remove the user", [&] {
    Role role = ExistingUser(session.db(), name);
    // Counted only when the user to remove is an admin, so a count of 1 means this very user. With
    // two admins the first removal passes and the second is refused.
    if (role == Role::Admin && AdminCount(session.db()) == 1) {
      throw AdminError(std::string(name) + " is the last admin and cannot be removed");
    }
    Statement stmt = Prepare(session.db(), "DELETE FROM ZELMDE_USERS WHERE NAME = ?1");
    BindText(stmt.get(), 1, name);
    StepDone(session.db(), stmt.get());
    session.Commit();
  });
}

void SetRole(const std::filesystem::path& file, std::string_view name, Role role) {
  RequireNoNul(name, "the user name");
  AdminSession session(file);
  Guard("cannot set the role", [&] {
    Role current = ExistingUser(session.db(), name);
    // Only a demotion is counted: giving the last admin the admin role again passes.
    if (current == Role::Admin && role != Role::Admin && AdminCount(session.db()) == 1) {
      throw AdminError(std::string(name) + " is the last admin and must stay one");
    }
    Statement stmt = Prepare(session.db(), "UPDATE ZELMDE_USERS SET ROLE = ?2 WHERE NAME = ?1");
    BindText(stmt.get(), 1, name);
    BindText(stmt.get(), 2, RoleName(role));
    StepDone(session.db(), stmt.get());
    session.Commit();
  });
}

void SetPassword(const std::filesystem::path& file, std::string_view name,
                 std::string_view password) {
  RequireNoNul(name, "the user name");
  RequirePassword(password);
  AdminSession session(file);
  Guard("cannot set the password", [&] {
    ExistingUser(session.db(), name);
    Statement stmt = Prepare(session.db(), "UPDATE ZELMDE_USERS SET PWHASH = ?2 WHERE NAME = ?1");
    BindText(stmt.get(), 1, name);
    BindText(stmt.get(), 2, HashPassword(password));
    StepDone(session.db(), stmt.get());
    session.Commit();
  });
}

// Only reads, so it never commits, and the session's rollback has nothing to undo.
std::vector<UserInfo> ListUsers(const std::filesystem::path& file) {
  AdminSession session(file);
  return Guard("cannot list the users", [&] {
    Statement stmt = Prepare(session.db(), "SELECT NAME, ROLE FROM ZELMDE_USERS ORDER BY NAME");
    std::vector<UserInfo> users;
    for (;;) {
      int rc = sqlite3_step(stmt.get());
      // Checked before the row test, so that an error halfway throws and does not pass for the end
      // of a shorter list.
      Check(session.db(), rc);
      if (rc != SQLITE_ROW) break;
      users.push_back({ColumnText(stmt.get(), 0), ParseRole(ColumnText(stmt.get(), 1))});
    }
    return users;
  });
}

void DefineProcedure(const std::filesystem::path& file, std::string_view name,
                     std::string_view sql) {
  RequireName(name, "the procedure");
  RequireNoNul(sql, "the statement of " + std::string(name));
  if (IsBuiltInProcedure(name)) {
    throw AdminError(std::string(name) + " is a procedure of the engine and cannot be defined");
  }
  AdminSession session(file);
  Guard("cannot define the procedure", [&] {
    {
      // Checked by preparing it; the session's role rules apply when it runs.
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      // Called directly because the tail pointer is needed below. Tables that the statement uses
      // must exist already, or it does not prepare.
      int rc =
          sqlite3_prepare_v2(session.db(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
      // Owns the statement before any throw, and finalizes it at the end of this block, before the
      // procedure is stored.
      Statement stmt(raw);
      if (rc != SQLITE_OK) {
        throw AdminError(std::string("the statement of ") + std::string(name) +
                         " does not prepare: " + sqlite3_errmsg(session.db()));
      }
      // SQLite returns no statement for a text that is empty or holds only blanks or comments.
      if (!stmt) throw AdminError("the statement of " + std::string(name) + " is empty");
      // What follows the first statement may hold only blanks and semicolons. "SELECT 1; ;"
      // passes, "SELECT 1; SELECT 2" fails at the second S, and a trailing comment fails too.
      std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
      for (char c : rest) {
        if (!std::isspace(static_cast<unsigned char>(c)) && c != ';') {
          throw AdminError("the statement of " + std::string(name) + " must be one statement");
        }
      }
    }
    Statement stmt = Prepare(
        session.db(), "INSERT OR REPLACE INTO ZELMDE_PROCEDURES (NAME, SQL) VALUES (?1, ?2)");
    BindText(stmt.get(), 1, name);
    BindText(stmt.get(), 2, sql);
    StepDone(session.db(), stmt.get());
    session.Commit();
  });
}

void RemoveProcedure(const std::filesystem::path& file, std::string_view name) {
  RequireNoNul(name, "the procedure name");
  AdminSession session(file);
  Guard("cannot remove the procedure", [&] {
    Statement stmt = Prepare(session.db(), "DELETE FROM ZELMDE_PROCEDURES WHERE NAME = ?1");
    BindText(stmt.get(), 1, name);
    StepDone(session.db(), stmt.get());
    // Reports on the DELETE just run, so no other write may come between them.
    if (sqlite3_changes(session.db()) == 0) {
      throw AdminError("there is no procedure named " + std::string(name));
    }
    session.Commit();
  });
}

void PutCalcText(const std::filesystem::path& file, std::int32_t id, std::string_view text) {
  RequireNoNul(text, "the calculation text");
  AdminSession session(file);
  Guard("cannot store the calculation text", [&] {
    Statement stmt =
        Prepare(session.db(), "INSERT OR REPLACE INTO T_CALC (ID, TEXT) VALUES (?1, ?2)");
    sqlite3_bind_int(stmt.get(), 1, id);
    BindText(stmt.get(), 2, text);
    StepDone(session.db(), stmt.get());
    session.Commit();
  });
}

void CreateArchiveTable(const std::filesystem::path& file, std::string_view name,
                        bool raiseEvents) {
  RequireName(name, "the table");
  // Its events carry its name, and names of this prefix are the engine's.
  if (name.size() >= 7 && SameIdentifier(name.substr(0, 7), "ZELMDE_")) {
    throw AdminError("names beginning with ZELMDE_ are the engine's own");
  }
  AdminSession session(file);
  Guard("cannot create the archive table", [&] {
    if (FindTable(session.db(), name)) {
      throw AdminError("there is a table named " + std::string(name) + " already");
    }
    // SQLite's schema changes are transactional, so a failure partway leaves neither table nor
    // trigger behind.
    CreateArchiveSchema(session.db(), name, raiseEvents);
    session.Commit();
  });
}

void DropDatabase(const std::filesystem::path& file) {
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored) && !std::filesystem::is_symlink(file, ignored)) {
    return;
  }
  const std::string name = file.string();
  // Only a database of this engine goes: a path given by mistake keeps its
  // file.
  try {
    CheckDatabaseFile(name);
    // Read-write: a read-only look stops at a journal left behind.
    Connection db = OpenConnection(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    CheckDatabaseHeader(db.get(), name);
    if (!IsEngineDatabase(db.get())) throw AdminError("it is not a zelmde-engine database");
  } catch (const std::exception& error) {
    throw AdminError("cannot drop " + name + ": " + error.what());
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code error;
    if (!std::filesystem::remove(name + suffix, error) && error) {
      throw AdminError("cannot drop " + name + ": " + error.message());
    }
  }
}

namespace {

class SqliteAdmin final : public Administration {
 public:
  explicit SqliteAdmin(std::filesystem::path file) : file_(std::move(file)) {}

  void CreateDatabase(std::string_view adminUser, std::string_view adminPassword) override {
    zelmde_engine::CreateDatabase(file_, adminUser, adminPassword);
  }
  void DropDatabase() override { zelmde_engine::DropDatabase(file_); }
  void AddUser(std::string_view name, std::string_view password, Role role) override {
    zelmde_engine::AddUser(file_, name, password, role);
  }
  void RemoveUser(std::string_view name) override { zelmde_engine::RemoveUser(file_, name); }
  void SetRole(std::string_view name, Role role) override {
    zelmde_engine::SetRole(file_, name, role);
  }
  void SetPassword(std::string_view name, std::string_view password) override {
    zelmde_engine::SetPassword(file_, name, password);
  }
  std::vector<UserInfo> ListUsers() override { return zelmde_engine::ListUsers(file_); }
  void DefineProcedure(std::string_view name, std::string_view sql) override {
    zelmde_engine::DefineProcedure(file_, name, sql);
  }
  void PutCalcText(std::int32_t id, std::string_view text) override {
    zelmde_engine::PutCalcText(file_, id, text);
  }
  void CreateArchiveTable(std::string_view name, bool raiseEvents) override {
    zelmde_engine::CreateArchiveTable(file_, name, raiseEvents);
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<Administration> SqliteAdministration(std::filesystem::path file) {
  return std::make_unique<SqliteAdmin>(std::move(file));
}

}  // namespace zelmde_engine
