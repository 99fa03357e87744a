/*
 * Wraps SQLite's C calls so that failures surface as SqliteError with a readable text. Result
 * codes go to Check, which lets Describe word the message, as Exec does for its own failures. Two
 * per-thread notes feed that wording: SetInterruptReason and NoteFunctionDenial leave them, and
 * Describe consumes them when a failure is reported on the same thread. Other helpers open a
 * connection with restricted settings and examine the file, CheckDatabaseFile by its path alone
 * and CheckDatabaseHeader through an open connection.
 */
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zelmde_engine {
namespace {

// Seen only by the thread that set it, so the reason must be set on the thread that runs the
// interrupted statement.
thread_local std::string interrupt_reason;
// SQLite reports a function the authorizer refused as a plain error; the
// refusal is remembered here so that it reads as the refusal it is.
thread_local sqlite3* denied_db = nullptr;
thread_local std::string denied_function;

std::string TakeInterruptReason() {
  std::string reason = std::move(interrupt_reason);
  // A moved-from string has unspecified content; clearing it keeps an old reason from reappearing
  // at the next interrupt.
  interrupt_reason.clear();
  return reason;
}

// The text of a failure at `rc` with SQLite's message, made clearer where the
// message alone misleads.
std::string Describe(sqlite3* db, int& rc, std::string message) {
  if ((rc & 0xff) == SQLITE_INTERRUPT) {
    std::string reason = TakeInterruptReason();
    if (!reason.empty()) return reason;
  }
  // The note is taken whether or not it fits this failure, so a stale refusal cannot be blamed for
  // a later error.
  if (denied_db) {
    sqlite3* denied = denied_db;
    std::string why = std::move(denied_function);
    denied_db = nullptr;
    denied_function.clear();
    if (rc == SQLITE_ERROR && denied == db &&
        message.rfind("not authorized to use function", 0) == 0) {
      // `rc` is a reference: Check and Exec throw with the code changed here, so their callers see
      // SQLITE_AUTH instead of SQLITE_ERROR.
      rc = SQLITE_AUTH;
      return why;
    }
  }
  return FailureText(rc, db ? sqlite3_system_errno(db) : 0, message);
}

void Configure(sqlite3* db, int option, int value) {
  // SQLite writes the setting now in force to `applied`. The start value -1 matches neither 0 nor
  // 1, so an option that leaves it untouched counts as failed.
  int applied = -1;
  int rc = sqlite3_db_config(db, option, value, &applied);
  if (rc != SQLITE_OK || applied != value) {
    throw SqliteError(rc == SQLITE_OK ? SQLITE_ERROR : rc,
                      "SQLite's defensive setting " + std::to_string(option) + " cannot be made");
  }
}

// Widening each byte before the shift keeps a high first byte out of the sign bit of an int. Bytes
// 00 00 10 00 give 4096.
std::uint32_t BigEndian32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

// SQLite puts off reading the file until it is first needed, so a successful open says nothing
// about its content; CheckDatabaseHeader looks at that.
Connection OpenConnection(const std::string& file, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  Connection db(raw);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite could not allocate one; the message then comes from the code
    // alone.
    std::string message = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    throw SqliteError(rc, "cannot open database " + file + ": " +
                              FailureText(rc, db ? sqlite3_system_errno(db.get()) : 0, message));
  }
  // From here on result codes carry detail in their upper bits, which is why comparisons with a
  // primary code mask with 0xff first.
  sqlite3_extended_result_codes(db.get(), 1);
  Configure(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1);
  Configure(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0);
  Configure(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
  Configure(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
  Configure(db.get(), SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0);
  Configure(db.get(), SQLITE_DBCONFIG_RESET_DATABASE, 0);
  // With no attached databases allowed, ATTACH fails and statements stay within this connection's
  // own database.
  sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
  return db;
}

// Only stat(2) here, never open(2): closing a descriptor of a file drops
// every POSIX lock this process holds on it, the locks of the engine's other
// connections to the same database included.
void CheckDatabaseFile(const std::string& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      throw SqliteError(SQLITE_CANTOPEN,
                        "cannot open database " + file + ": there is no such file");
    }
    throw SqliteError(SQLITE_CANTOPEN,
                      "cannot open database " + file + ": " + std::strerror(error));
  }
  if (!S_ISREG(status.st_mode)) {
    throw SqliteError(SQLITE_CANTOPEN, "cannot open database " + file + ": " +
                                           (S_ISDIR(status.st_mode) ? "it is a directory, " : "") +
                                           "not a regular file");
  }
  // SQLite would take an empty file for a new database; this refuses it along with any other file
  // shorter than the 100-byte header.
  if (status.st_size < 100) {
    throw SqliteError(SQLITE_NOTADB, "cannot open database " + file +
                                         ": not a database or damaged (shorter than its header)");
  }
}

void CheckDatabaseHeader(sqlite3* db, const std::string& file) {
  auto damaged = [&](const char* why) {
    return SqliteError(SQLITE_NOTADB, "cannot open database " + file +
                                          ": not a database or damaged (" + why + ")");
  };
  // Read through SQLite's own descriptor (see CheckDatabaseFile).
  sqlite3_file* handle = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK ||
      !handle || !handle->pMethods) {
    // Without an open file behind "main", as for a database in memory, there is no header to
    // judge.
    return;
  }
  // The header (https://sqlite.org/fileformat.html): magic, page size at 16,
  // change counter at 24, page count at 28, valid when the number at 92
  // equals the change counter.
  std::array<unsigned char, 100> header{};
  int rc = handle->pMethods->xRead(handle, header.data(), static_cast<int>(header.size()), 0);
  if (rc == SQLITE_IOERR_SHORT_READ) throw damaged("shorter than its header");
  if (rc != SQLITE_OK) {
    throw SqliteError(
        rc, "cannot read database " + file + ": " + FailureText(rc, 0, sqlite3_errstr(rc)));
  }
  // The 16 bytes compared include the literal's closing NUL, which is part of the magic.
  if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) throw damaged("no SQLite header");
  std::uint32_t pageSize = (std::uint32_t{header[16]} << 8) | header[17];
  // 65536 does not fit the two-byte field, so the format stores it as 1.
  if (pageSize == 1) pageSize = 65536;
  // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 1000 & 999 is 992 and
  // is refused.
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) throw damaged("bad page size");
  std::uint32_t changes = BigEndian32(&header[24]);
  std::uint32_t pages = BigEndian32(&header[28]);
  std::uint32_t validFor = BigEndian32(&header[92]);
  sqlite3_int64 size = 0;
  if (handle->pMethods->xFileSize(handle, &size) != SQLITE_OK) return;
  // A WAL file may hold the pages a checkpoint was writing when it stopped;
  // SQLite then mends the file itself.
  struct stat wal {};
  bool walPending = ::stat((file + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
  // The page count is trusted only when the two counters agree. Ten pages of 4096 bytes need
  // 40960, so a file of 36864 bytes is refused, while a longer one passes. The product is taken in
  // 64 bits because it can exceed 32.
  if (validFor == changes && !walPending &&
      static_cast<std::uint64_t>(size) < static_cast<std::uint64_t>(pages) * pageSize) {
    throw damaged("shorter than its pages");
  }
}

// The disk-full test comes first, so that a write error whose system cause is ENOSPC reads as a
// full disk and not as an input/output error. Callers without a system error pass 0.
std::string FailureText(int rc, int systemErrno, const std::string& sqliteMessage) {
  int primary = rc & 0xff;
  if (primary == SQLITE_FULL || systemErrno == ENOSPC || systemErrno == EDQUOT) {
    return "the disk is full (" + sqliteMessage + ")";
  }
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
    return "not a database or damaged (" + sqliteMessage + ")";
  }
  if (primary == SQLITE_IOERR) return "input/output error (" + sqliteMessage + ")";
  return sqliteMessage;
}

void SetInterruptReason(std::string reason) { interrupt_reason = std::move(reason); }

void NoteFunctionDenial(sqlite3* db, std::string why) {
  denied_function = std::move(why);
  denied_db = db;
}

// Call it before any other SQLite call on `db`, which could replace the message. Rows and
// completion both pass, so callers that step must still tell them apart.
void Check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  std::string text = Describe(db, rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  throw SqliteError(rc, std::move(text));
}

Statement Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  Statement stmt(raw);
  Check(db, rc);
  // Blank or comment-only SQL compiles without error but yields no statement.
  if (!stmt) throw SqliteError(SQLITE_MISUSE, "empty statement");
  return stmt;
}

// Runs the statements in turn and stops at the first failure; earlier ones keep their effect
// unless a transaction is rolled back.
void Exec(sqlite3* db, const char* sql) {
  char* raw_message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &raw_message);
  std::unique_ptr<char, decltype(&sqlite3_free)> message(raw_message, &sqlite3_free);
  if (rc != SQLITE_OK) {
    std::string text = Describe(db, rc, message ? message.get() : sqlite3_errstr(rc));
    throw SqliteError(rc, std::move(text));
  }
}

void StepDone(sqlite3* db, sqlite3_stmt* stmt) {
  ResetOnExit reset(stmt);
  int rc = sqlite3_step(stmt);
  // A row counts as success too, but only one step is made.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) Check(db, rc);
}

std::string ColumnText(sqlite3_stmt* stmt, int i) {
  // The text must be fetched before its byte count, since fetching may convert the value. The
  // count keeps embedded NULs; NULL becomes an empty string.
  const unsigned char* text = sqlite3_column_text(stmt, i);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  for (char c : name) {
    // Doubles an embedded quote so that it cannot end the identifier: A"B becomes "A""B".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace zelmde_engine
