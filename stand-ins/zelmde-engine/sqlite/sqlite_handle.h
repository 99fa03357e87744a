// RAII owners of SQLite's connection and statement handles, and the engine's
// one exception type for SQLite failures. Every handle is wrapped the moment
// it arrives, before anything can throw.
//
// Threads: a Connection is used by one thread at a time (the engine opens its
// connections without SQLite's own mutex and serialises each itself).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelmde_engine {

// A failed SQLite call: the primary result code (SQLITE_CONSTRAINT, ...), the
// extended code and SQLite's message, which names what failed.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, std::string message)
      : std::runtime_error(std::move(message)), code_(code) {}
  int code() const { return code_; }
  int primary() const { return code_ & 0xff; }

 private:
  int code_;
};

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens `file` with `flags` (SQLITE_OPEN_*) and SQLite's defensive settings:
// no direct writes to SQLite's internal tables or the shadow tables of FTS
// and R*Tree tables, no writable_schema, no fts3_tokenizer pointers, no
// extension loading, functions with side effects refused inside the schema
// (triggers and views may call only what is marked innocuous), no ATTACH.
// Throws SqliteError, also when the file is missing and SQLITE_OPEN_CREATE is
// not given, and when a setting cannot be made.
Connection OpenConnection(const std::string& file, int flags);

// Checks, before SQLite opens it, that `file` can be a database: it exists,
// is a regular file (a FIFO or a device is never opened, so nothing blocks),
// and is long enough for a header. Looks with stat(2) only: opening and
// closing the file here would drop this process's locks on it. Throws
// SqliteError: SQLITE_CANTOPEN ("... there is no such file", "... is not a
// regular file") or SQLITE_NOTADB ("... not a database or damaged (...)");
// the text names the file.
void CheckDatabaseFile(const std::string& file);

// Checks, once SQLite has opened it, that the main database of `db` starts
// like an SQLite database whose size matches its header, reading through
// SQLite's own descriptor. Throws SqliteError (SQLITE_NOTADB) as above.
void CheckDatabaseHeader(sqlite3* db, const std::string& file);

// What failed, in words a user acts on, for a failed SQLite call: "the disk
// is full", "not a database or damaged", ... followed by SQLite's own text.
// `systemErrno` is sqlite3_system_errno of the connection (0 when unknown).
std::string FailureText(int rc, int systemErrno, const std::string& sqliteMessage);

// The reason the next SQLITE_INTERRUPT on this thread is reported with (set
// by whoever interrupts, e.g. a statement's time limit); taken by Check and
// Exec.
void SetInterruptReason(std::string reason);

// The authorizer refused a function on `db`, for reason `why`: the next
// failure of the statement that named it (SQLite calls it a plain error) is
// reported by Check and Exec as SQLITE_AUTH with `why`.
void NoteFunctionDenial(sqlite3* db, std::string why);

// Throws SqliteError with the connection's message unless rc is SQLITE_OK,
// SQLITE_ROW or SQLITE_DONE.
void Check(sqlite3* db, int rc);

// Prepares the first statement of `sql`. Throws SqliteError.
Statement Prepare(sqlite3* db, std::string_view sql);

// Runs one or more statements without results. Throws SqliteError.
void Exec(sqlite3* db, const char* sql);

// Steps a statement that yields no rows and resets it; bindings stay.
void StepDone(sqlite3* db, sqlite3_stmt* stmt);

// The text of column `i` of the current row ("" for NULL).
std::string ColumnText(sqlite3_stmt* stmt, int i);

// `name` as an SQL identifier: in double quotes, inner quotes doubled.
std::string QuoteIdentifier(std::string_view name);

// Resets a statement when it leaves scope, so a cached statement never keeps
// a read transaction or a half-stepped result alive on any path.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~ResetOnExit() { sqlite3_reset(stmt_); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace zelmde_engine
