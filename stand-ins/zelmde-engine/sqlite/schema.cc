/*
 * Builds the tables of a new database and answers questions about the names in an existing one.
 * CreateSchema runs the fixed table script, adds the archive ARCH and finally writes two stamps,
 * one of which IsEngineDatabase reads back. ArchiveTriggerSql is the one source of the trigger
 * text: CreateArchiveSchema executes it and ArchiveEventOf compares it with what SQLite stored.
 * The look-ups bind names as parameters, while the DDL, which cannot take parameters, puts them in
 * as quoted text.
 */
#include "stand-ins/zelmde-engine/sqlite/schema.h"

#include <string>

#include "stand-ins/zelmde-engine/core/result_array.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace zelmde_engine {
namespace {

// AUTOINCREMENT keeps SQLite from reusing an event number after rows are deleted, so a
// subscriber's stored SEQ never points at a newer event. ZELMDE_SUBSCRIBERS must keep the same
// columns as in CreateSubscribersTable.
constexpr const char* kSchemaSql = R"sql(
CREATE TABLE ZELMDE_USERS (
  NAME TEXT PRIMARY KEY NOT NULL,
  ROLE TEXT NOT NULL CHECK (ROLE IN ('reader', 'writer', 'admin')),
  PWHASH TEXT NOT NULL
);
CREATE TABLE ZELMDE_PROCEDURES (
  NAME TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,
  SQL TEXT NOT NULL
);
CREATE TABLE ZELMDE_EVENTS (
  SEQ INTEGER PRIMARY KEY AUTOINCREMENT,
  NAME TEXT NOT NULL,
  FIELDS BLOB NOT NULL,
  RAISED DATETIME NOT NULL
);
CREATE TABLE ZELMDE_SUBSCRIBERS (
  NAME TEXT PRIMARY KEY NOT NULL,
  SEQ INTEGER NOT NULL,
  SEEN DATETIME NOT NULL
);
CREATE TABLE T_CALC (
  ID INTEGER PRIMARY KEY,
  TEXT TEXT NOT NULL DEFAULT ''
);
)sql";

}  // namespace

void CreateSubscribersTable(sqlite3* db) {
  Exec(db,
       "CREATE TABLE IF NOT EXISTS ZELMDE_SUBSCRIBERS (NAME TEXT PRIMARY KEY NOT NULL,"
       " SEQ INTEGER NOT NULL, SEEN DATETIME NOT NULL)");
}

// Meant for an empty database: the plain CREATE TABLE statements fail on a table that exists. The
// stamps come last, after every table has been made.
void CreateSchema(sqlite3* db) {
  Exec(db, kSchemaSql);
  CreateArchiveSchema(db, "ARCH", true);
  Exec(db, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
  Exec(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
}

// Changing even a space here makes the triggers of existing archives differ, and ArchiveEventOf
// then returns nothing for them. The text has no closing semicolon, since SQLite stores it without
// one.
std::string ArchiveTriggerSql(std::string_view name) {
  // The event carries the archive's own name; its fields are typed like
  // the columns they come from.
  std::string event_name = "'";
  for (char c : name) {
    // Doubles a quote inside the SQL literal: A'B becomes 'A''B'.
    if (c == '\'') event_name += '\'';
    event_name += c;
  }
  event_name += "'";
  return "CREATE TRIGGER " + QuoteIdentifier(std::string(name) + "_EVENT") + " AFTER INSERT ON " +
         QuoteIdentifier(name) + " BEGIN SELECT RAISE_EVENT(" + event_name +
         ", 'ID INT', NEW.ID, 'DT DATETIME', NEW.DT, 'VAL DOUBLE', NEW.VAL,"
         " 'STATE INT', NEW.STATE); END";
}

void CreateArchiveSchema(sqlite3* db, std::string_view name, bool raiseEvents) {
  // Column type DATETIME has numeric affinity, so SQLite may store a fraction or a text there; the
  // typeof test refuses both. The constraint's name is a sentence because SQLite quotes it in the
  // failure message.
  std::string sql = "CREATE TABLE " + QuoteIdentifier(name) +
                    " (ID INTEGER NOT NULL, DT DATETIME NOT NULL"
                    " CONSTRAINT \"DT is a date-time " +
                    std::string(kDateTimeRangeText) +
                    "\" CHECK (typeof(DT) = 'integer' AND DT BETWEEN " +
                    std::to_string(kFirstDateTime) + " AND " + std::to_string(kLastDateTime) +
                    "), VAL DOUBLE, STATE INTEGER NOT NULL DEFAULT 0,"
                    " PRIMARY KEY (ID, DT)) WITHOUT ROWID;";
  if (raiseEvents) sql += ArchiveTriggerSql(name) + ";";
  Exec(db, sql.c_str());
}

std::optional<std::string> ArchiveEventOf(sqlite3* db, const std::string& table) {
  Statement stmt = Prepare(db,
                           "SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ?1"
                           " UNION ALL SELECT sql FROM sqlite_temp_schema"
                           " WHERE type = 'trigger' AND tbl_name = ?1");
  sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  std::vector<std::string> triggers;
  for (;;) {
    int rc = sqlite3_step(stmt.get());
    Check(db, rc);
    if (rc != SQLITE_ROW) break;
    triggers.push_back(ColumnText(stmt.get(), 0));
  }
  // Temporary triggers count too, as they also fire on writes. The comparison with tbl_name is
  // case-sensitive, so `table` needs the spelling FindTable returns.
  if (triggers.size() == 1 && triggers[0] == ArchiveTriggerSql(table)) return table;
  return std::nullopt;
}

bool IsEngineDatabase(sqlite3* db) {
  Statement stmt = Prepare(db, "PRAGMA application_id");
  ResetOnExit reset(stmt.get());
  int rc = sqlite3_step(stmt.get());
  Check(db, rc);
  return rc == SQLITE_ROW && sqlite3_column_int(stmt.get(), 0) == kApplicationId;
}

std::optional<std::string> FindTable(sqlite3* db, std::string_view name) {
  Statement stmt = Prepare(db,
                           "SELECT name FROM sqlite_schema WHERE type = 'table'"
                           " AND name = ?1 COLLATE NOCASE");
  sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt.get());
  Check(db, rc);
  if (rc != SQLITE_ROW) return std::nullopt;
  return ColumnText(stmt.get(), 0);
}

std::vector<ColumnInfo> TableColumns(sqlite3* db, const std::string& table) {
  // An unknown table yields no rows, hence an empty vector and no error.
  Statement stmt = Prepare(db, "SELECT name, type FROM pragma_table_info(?1)");
  sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  std::vector<ColumnInfo> columns;
  for (;;) {
    int rc = sqlite3_step(stmt.get());
    Check(db, rc);
    if (rc != SQLITE_ROW) break;
    columns.push_back({ColumnText(stmt.get(), 0), ColumnText(stmt.get(), 1)});
  }
  return columns;
}

}  // namespace zelmde_engine
