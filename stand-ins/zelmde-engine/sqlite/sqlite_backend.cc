#include "stand-ins/zelmde-engine/sqlite/sqlite_backend.h"

#include <filesystem>
#include <optional>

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
  sqlite3_busy_timeout(db.get(), static_cast<int>(CurrentSettings().busyTimeout.count()));
  if (!IsEngineDatabase(db.get())) {
    throw SqliteError(SQLITE_NOTADB, file + " is not a zelmde-engine database");
  }
  return db;
}

struct Account {
  std::optional<std::string> hash;
  Role role = Role::Reader;
};

// The user's hash and role; no hash when the user is unknown. Throws
// SqliteError when the file is missing or no database of this engine.
Account ReadAccount(const std::string& file, const std::string& user) {
  Connection db = OpenEngineFile(file);
  Statement stmt = Prepare(db.get(), "SELECT ROLE, PWHASH FROM ZELMDE_USERS WHERE NAME = ?1");
  sqlite3_bind_text(stmt.get(), 1, user.data(), static_cast<int>(user.size()), SQLITE_STATIC);
  Account account;
  int rc = sqlite3_step(stmt.get());
  Check(db.get(), rc);
  if (rc == SQLITE_ROW) {
    account.role = ParseRole(ColumnText(stmt.get(), 0));
    account.hash = ColumnText(stmt.get(), 1);
  }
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

  bool IsFatal(const std::exception& error) noexcept override {
    const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
    return sqlite && zelmde_engine::IsFatal(sqlite->code());
  }

 private:
  Connection db_;
  Statement end_;
  Statement read_;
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
  std::shared_ptr<Database> Login(const std::string& host, std::uint32_t /*port*/,
                                  std::string_view user, std::string_view password) override {
    try {
      // The host's bytes name the file, as the system's own calls take them.
      std::string file = std::filesystem::absolute(std::filesystem::path(host)).string();
      if (!std::filesystem::is_regular_file(file)) return nullptr;
      Account account = ReadAccount(file, std::string(user));
      if (!VerifyPassword(account.hash, password)) return nullptr;
      return std::make_shared<SqliteDatabase>(std::move(file), account.role);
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
