// The schema of a zelmde-local database and the look-ups that check names
// arriving from clients against it.
//
// Tables (created by CreateDatabase in admin.h):
//   ARCH (ID INTEGER, DT DATETIME, VAL DOUBLE, STATE INTEGER), keyed on
//       (ID, DT) WITHOUT ROWID: range reads walk the key in order instead of
//       hopping from an index into a rowid table. A trigger raises the event
//       "ARCH" with ID, DT, VAL and STATE for every row written.
//   T_CALC (ID INTEGER PRIMARY KEY, TEXT TEXT): the calculation texts; the
//       second column is the one CreateData reads.
//   ZELMDE_USERS (NAME, ROLE, PWHASH), ZELMDE_PROCEDURES (NAME, SQL),
//   ZELMDE_EVENTS (SEQ AUTOINCREMENT, NAME, FIELDS, RAISED): the event log,
//       one row per batch of events of one name, SEQ its last event's number.
//   ZELMDE_SUBSCRIBERS (NAME PRIMARY KEY, SEQ, SEEN): the cursor of each
//       durable subscriber (the last event number it handled) and when it
//       was stored.
//
// Threads: the functions take a connection that the caller uses alone.
// Failure: SqliteError from the connection; lookups return empty optionals.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stand-ins/zelmde-engine/core/names.h"

namespace zelmde_engine {

inline constexpr int kApplicationId = 0x5a454c4d;  // "ZELM"
inline constexpr int kSchemaVersion = 1;

inline constexpr const char* kUsersTable = "ZELMDE_USERS";
inline constexpr const char* kProceduresTable = "ZELMDE_PROCEDURES";
inline constexpr const char* kEventsTable = "ZELMDE_EVENTS";
inline constexpr const char* kSubscribersTable = "ZELMDE_SUBSCRIBERS";

// Creates every table, index and trigger of a new database.
void CreateSchema(sqlite3* db);

// Creates ZELMDE_SUBSCRIBERS unless it exists (databases made before it).
void CreateSubscribersTable(sqlite3* db);

// Creates an archive table `name` (quoted) with the layout of ARCH, and, when
// `raiseEvents`, the trigger raising the event `name` for each row written.
void CreateArchiveSchema(sqlite3* db, std::string_view name, bool raiseEvents);

// The trigger that raises the event `name` for each row written to the
// archive table `name`, as CreateArchiveSchema makes it (and as SQLite keeps
// its text in sqlite_schema).
std::string ArchiveTriggerSql(std::string_view name);

// The event the engine's own writes to archive table `table` (the schema's
// spelling) raise themselves: the table's name when its only trigger is the
// one ArchiveTriggerSql makes; none when it has none or others (then writes
// run with the triggers).
std::optional<std::string> ArchiveEventOf(sqlite3* db, const std::string& table);

// True when the connection's main database carries this engine's schema.
bool IsEngineDatabase(sqlite3* db);

// The schema's own spelling of the table whose name equals `name` ignoring
// ASCII case, as SQL compares identifiers; empty when there is none.
std::optional<std::string> FindTable(sqlite3* db, std::string_view name);

struct ColumnInfo {
  std::string name;          // the schema's spelling
  std::string declaredType;  // as written in CREATE TABLE, may be empty
};

// The columns of table `table` (the schema's spelling), in table order.
std::vector<ColumnInfo> TableColumns(sqlite3* db, const std::string& table);

}  // namespace zelmde_engine
