#include "stand-ins/zelmde-engine/sqlite/sqlite_backend.h"

#include <filesystem>
#include <optional>

#include "stand-ins/zelmde-engine/core/engine.h"
#include "stand-ins/zelmde-engine/core/settings.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "stand-ins/zelmde-engine/sqlite/client_connection.h"
#include "stand-ins/zelmde-engine/sqlite/connection.h"
#include "stand-ins/zelmde-engine/sqlite/password.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace zelmde_engine {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

// A connection to `file` that checks it is a database of this engine.
Connection OpenEngineFile(const std::string& file) {
  Connection db = OpenConnection(file, kOpenFlags);
  CheckDatabaseHeader(db.get(), file);
  sqlite3_busy_timeout(db.get(), static_cast<int>(CurrentSettings().busyTimeout.count()));
  if (!IsEngineDatabase(db.get())) {
    throw SqliteError(SQLITE_NOTADB, file + " is not a zelmde-engine database");
  }
  return db;
}

struct Account {
  std::optional<std::string> hash;
  // For an unknown user: a stored hash of the same database, whose limits
  // the dummy verification takes.
  std::optional<std::string> costOf;
  Role role = Role::Reader;
};

// The user's hash and role; no hash when the user is unknown. Throws
// SqliteError when the file is missing, not a regular file, damaged or no
// database of this engine.
Account ReadAccount(const std::string& file, const std::string& user) {
  CheckDatabaseFile(file);
  Connection db = OpenEngineFile(file);
  Statement stmt = Prepare(db.get(), "SELECT ROLE, PWHASH FROM ZELMDE_USERS WHERE NAME = ?1");
  sqlite3_bind_text(stmt.get(), 1, user.data(), static_cast<int>(user.size()), SQLITE_STATIC);
  Account account;
  int rc = sqlite3_step(stmt.get());
  Check(db.get(), rc);
  if (rc == SQLITE_ROW) {
    account.role = ParseRole(ColumnText(stmt.get(), 0));
    account.hash = ColumnText(stmt.get(), 1);
    return account;
  }
  Statement any = Prepare(db.get(), "SELECT PWHASH FROM ZELMDE_USERS LIMIT 1");
  rc = sqlite3_step(any.get());
  Check(db.get(), rc);
  if (rc == SQLITE_ROW) account.costOf = ColumnText(any.get(), 0);
  return account;
}

// The event log, read with a connection of its own.
class SqliteEventLog final : public EventLog {
 public:
  explicit SqliteEventLog(const std::string& file) : db_(OpenEngineFile(file)) {
    end_ = Prepare(db_.get(), "SELECT COALESCE(MAX(SEQ), 0) FROM ZELMDE_EVENTS");
    read_ = Prepare(db_.get(),
                    "SELECT SEQ, NAME, FIELDS FROM ZELMDE_EVENTS WHERE SEQ > ?1 ORDER BY SEQ"
                    " LIMIT ?2");
  }

  std::int64_t End() override {
    sqlite3_stmt* stmt = end_.get();
    ResetOnExit reset(stmt);
    int rc = sqlite3_step(stmt);
    Check(db_.get(), rc);
    return rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  }

  std::vector<LoggedEvent> Read(std::int64_t after, int most) override {
    sqlite3_stmt* stmt = read_.get();
    ResetOnExit reset(stmt);
    sqlite3_bind_int64(stmt, 1, after);
    sqlite3_bind_int(stmt, 2, most);
    std::vector<LoggedEvent> events;
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Check(db_.get(), rc);
      LoggedEvent& event = events.emplace_back();
      event.seq = sqlite3_column_int64(stmt, 0);
      event.name = ColumnText(stmt, 1);
      const void* blob = sqlite3_column_blob(stmt, 2);
      event.fields.assign(static_cast<const char*>(blob),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2)));
    }
    return events;
  }

  std::optional<std::int64_t> LoadCursor(std::string_view subscriber) override {
    PrepareCursors();
    sqlite3_stmt* stmt = loadCursor_.get();
    ResetOnExit reset(stmt);
    sqlite3_bind_text(stmt, 1, subscriber.data(), static_cast<int>(subscriber.size()),
                      SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    Check(db_.get(), rc);
    if (rc != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(stmt, 0);
  }

  void SaveCursor(std::string_view subscriber, std::int64_t cursor, bool mayWait) override {
    PrepareCursors();
    sqlite3_stmt* stmt = saveCursor_.get();
    struct Timeout {
      sqlite3* db;
      bool changed;
      ~Timeout() {
        if (changed) {
          sqlite3_busy_timeout(db, static_cast<int>(CurrentSettings().busyTimeout.count()));
        }
      }
    } timeout{db_.get(), !mayWait};
    if (!mayWait) sqlite3_busy_timeout(db_.get(), 0);
    ResetOnExit reset(stmt);
    sqlite3_bind_text(stmt, 1, subscriber.data(), static_cast<int>(subscriber.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, cursor);
    StepDone(db_.get(), stmt);
  }

  bool IsFatal(const std::exception& error) noexcept override {
    const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
    return sqlite && zelmde_engine::IsFatal(sqlite->code());
  }

 private:
  // Databases made before durable subscribers get their table on first use.
  void PrepareCursors() {
    if (saveCursor_) return;
    CreateSubscribersTable(db_.get());
    loadCursor_ = Prepare(db_.get(), "SELECT SEQ FROM ZELMDE_SUBSCRIBERS WHERE NAME = ?1");
    saveCursor_ = Prepare(db_.get(),
                          "INSERT INTO ZELMDE_SUBSCRIBERS (NAME, SEQ, SEEN) VALUES (?1, ?2, "
                          "unixepoch()) ON CONFLICT (NAME) DO UPDATE SET SEQ = excluded.SEQ,"
                          " SEEN = excluded.SEEN");
  }

  Connection db_;
  Statement end_;
  Statement read_;
  Statement loadCursor_;
  Statement saveCursor_;
};

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(std::string file, Role role) : Database(role), file_(std::move(file)) {}

  std::unique_ptr<DbConnection> Connect() override {
    return std::make_unique<SqliteClientConnection>(file_, role());
  }
  std::unique_ptr<EventLog> OpenEventLog() override {
    return std::make_unique<SqliteEventLog>(file_);
  }

 private:
  std::string file_;
};

class SqliteBackendImpl final : public Backend {
 public:
  // The dummy hash is ready before the first login (making one costs no
  // hashing, so no login pays for it either way).
  SqliteBackendImpl() {
    try {
      PrepareDummyHashes();
    } catch (...) {
      // Made at the first unknown user instead.
    }
  }

  std::shared_ptr<Database> Login(const std::string& host, std::uint32_t /*port*/,
                                  std::string_view user, std::string_view password) override {
    try {
      // The host's bytes name the file, as the system's own calls take them.
      std::string file = std::filesystem::absolute(std::filesystem::path(host)).string();
      Account account = ReadAccount(file, std::string(user));
      if (!VerifyPassword(account.hash, password, account.costOf)) {
        NoteOpenFailure("wrong user name or password");
        return nullptr;
      }
      return std::make_shared<SqliteDatabase>(std::move(file), account.role);
    } catch (const SqliteError& error) {
      // What is wrong with the file, never with the user or the password.
      NoteOpenFailure(error.what());
      return nullptr;
    } catch (const std::bad_alloc&) {
      NoteOpenFailure("out of memory");
      return nullptr;
    } catch (...) {
      return nullptr;
    }
  }
};

}  // namespace

Backend& SqliteBackend() {
  static SqliteBackendImpl backend;
  return backend;
}

}  // namespace zelmde_engine
