#include "stand-ins/zelmde-engine/sqlite/connection.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "stand-ins/zelmde-engine/core/event_codec.h"
#include "stand-ins/zelmde-engine/core/result_array.h"
#include "stand-ins/zelmde-engine/core/settings.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"

namespace zelmde_engine {
namespace {

constexpr std::size_t kMaxEventFieldName = 63;

bool Is(const char* text, const char* expected) { return text && SameIdentifier(text, expected); }

bool IsSystemTable(const char* table) {
  return Is(table, kUsersTable) || Is(table, kProceduresTable) || Is(table, kEventsTable);
}

// Pragmas that only report and so are open to every role.
bool IsReportingPragma(const char* name, const char* argument) {
  static constexpr const char* kReporting[] = {
      "table_info",       "table_xinfo",  "index_list",     "index_info",    "index_xinfo",
      "foreign_key_list", "table_list",   "collation_list", "function_list", "database_list",
      "compile_options",  "data_version", "page_count",     "page_size",     "freelist_count"};
  for (const char* allowed : kReporting) {
    if (Is(name, allowed)) return true;
  }
  return (Is(name, "user_version") || Is(name, "application_id")) && argument == nullptr;
}

std::string RoleText(Role role) { return std::string(RoleName(role)); }

}  // namespace

bool IsFatal(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ||
         primary == SQLITE_CANTOPEN;
}

EngineConnection::EngineConnection(const std::string& file, Role role)
    : db_(OpenConnection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX)), role_(role) {
  sqlite3* db = db_.get();
  Settings settings = CurrentSettings();
  sqlite3_busy_timeout(db, static_cast<int>(settings.busyTimeout.count()));
  if (!IsEngineDatabase(db)) {
    throw SqliteError(SQLITE_NOTADB, file + " is not a zelmde-engine database");
  }
  Exec(db, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
  Check(db, sqlite3_create_function_v2(db, "RAISE_EVENT", -1, SQLITE_UTF8, this,
                                       &EngineConnection::RaiseEvent, nullptr, nullptr, nullptr));
  Check(db, sqlite3_set_authorizer(db, &EngineConnection::Authorize, this));
  InternalScope internal(*this);
  insertEvent_ = Prepare(db,
                         "INSERT INTO ZELMDE_EVENTS (NAME, FIELDS, RAISED)"
                         " VALUES (?1, ?2, unixepoch())");
  pruneEvents_ = Prepare(db,
                         "DELETE FROM ZELMDE_EVENTS"
                         " WHERE SEQ <= (SELECT MAX(SEQ) FROM ZELMDE_EVENTS) - ?1");
}

void EngineConnection::PruneEvents(std::int64_t keep) {
  InternalScope internal(*this);
  sqlite3_bind_int64(pruneEvents_.get(), 1, keep);
  StepDone(db(), pruneEvents_.get());
}

int EngineConnection::Authorize(void* self, int action, const char* a, const char* b,
                                const char* /*database*/, const char* /*trigger*/) noexcept {
  try {
    return static_cast<EngineConnection*>(self)->Decide(action, a, b);
  } catch (...) {
    return SQLITE_DENY;
  }
}

int EngineConnection::Decide(int action, const char* a, const char* b) {
  if (internalDepth_ > 0) return SQLITE_OK;
  bool admin = role_ == Role::Admin;
  bool writer = role_ != Role::Reader;
  auto deny = [&](std::string why) {
    denial_ = std::move(why);
    return SQLITE_DENY;
  };
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ:
      if (Is(a, kUsersTable) && Is(b, "PWHASH")) return deny("password hashes cannot be read");
      return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: {
      std::string table = a ? a : "";
      // SQLite's own tables (sequences, planner statistics) are the
      // engine's and the admin's: a writer could slow every query down.
      if ((Is(a, "sqlite_master") || Is(a, "sqlite_temp_master")) && !admin) {
        return deny("the " + RoleText(role_) + " role may not change the schema");
      }
      if ((table.rfind("sqlite_", 0) == 0 || IsSystemTable(a)) && !admin) {
        return deny("the " + RoleText(role_) + " role may not change table " + table);
      }
      if (!writer) return deny("the reader role may not write table " + table);
      return SQLITE_OK;
    }
    case SQLITE_PRAGMA:
      if (IsReportingPragma(a, b)) return SQLITE_OK;
      if (admin && !Is(a, "writable_schema") && !Is(a, "journal_mode") && !Is(a, "locking_mode")) {
        return SQLITE_OK;
      }
      return deny("the " + RoleText(role_) + " role may not run PRAGMA " + (a ? a : ""));
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return deny("transactions are the blocks of the client; SQL may not begin or end them");
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return deny("ATTACH and DETACH are not allowed");
    default:  // CREATE, DROP, ALTER, REINDEX, ANALYZE and the rest change the schema
      if (admin) return SQLITE_OK;
      return deny("the " + RoleText(role_) + " role may not change the schema");
  }
}

void EngineConnection::RaiseEvent(sqlite3_context* context, int argc,
                                  sqlite3_value** argv) noexcept {
  auto* self = static_cast<EngineConnection*>(sqlite3_user_data(context));
  try {
    if (self->role_ == Role::Reader) {
      sqlite3_result_error(context, "the reader role may not raise events", -1);
      sqlite3_result_error_code(context, SQLITE_AUTH);
      return;
    }
    if (argc < 1 || argc % 2 == 0 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      sqlite3_result_error(
          context, "RAISE_EVENT takes an event name, then pairs of field name and value", -1);
      return;
    }
    std::string name(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                     static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    std::vector<EventField> fields;
    fields.reserve(static_cast<std::size_t>(argc / 2));
    for (int i = 1; i + 1 < argc; i += 2) {
      if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
        std::string message = "RAISE_EVENT: field name " + std::to_string(i / 2 + 1) +
                              " of event " + name + " is NULL";
        sqlite3_result_error(context, message.c_str(), -1);
        return;
      }
      std::string field_text(reinterpret_cast<const char*>(sqlite3_value_text(argv[i])),
                             static_cast<std::size_t>(sqlite3_value_bytes(argv[i])));
      EventField field;
      std::size_t space = field_text.find(' ');
      field.name = field_text.substr(0, space);
      int declared =
          space == std::string::npos ? 0 : CodeOfDeclaredType(field_text.substr(space + 1));
      if (field.name.empty() || field.name.size() > kMaxEventFieldName) {
        std::string message = "RAISE_EVENT: field name " + std::to_string(i / 2 + 1) +
                              " of event " + name + " must have 1 to 63 bytes";
        sqlite3_result_error(context, message.c_str(), -1);
        return;
      }
      sqlite3_value* value = argv[i + 1];
      int value_class = sqlite3_value_type(value);
      Slot slot{};
      std::string arena;
      if (value_class == SQLITE_INTEGER) slot.integer = sqlite3_value_int64(value);
      if (value_class == SQLITE_FLOAT) slot.real = sqlite3_value_double(value);
      field.code = SettleValue(declared, value_class, slot, arena);
      field.null = value_class == SQLITE_NULL;
      if (value_class == SQLITE_TEXT || value_class == SQLITE_BLOB) {
        const void* data =
            value_class == SQLITE_TEXT ? sqlite3_value_text(value) : sqlite3_value_blob(value);
        field.bytes.assign(static_cast<const char*>(data),
                           static_cast<std::size_t>(sqlite3_value_bytes(value)));
      } else if (!arena.empty()) {
        field.bytes.assign(arena.data(), slot.bytes.length);
      } else if (field.code == MDT_FLOAT || field.code == MDT_DOUBLE || field.code == MDT_UNIXMDT ||
                 field.code == MDT_CURRENCY) {
        field.real = slot.real;
      } else {
        field.integer = slot.integer;
      }
      fields.push_back(std::move(field));
    }
    std::string blob = EncodeEventFields(fields);
    InternalScope internal(*self);
    sqlite3_stmt* insert = self->insertEvent_.get();
    sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    int rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    if (rc != SQLITE_DONE) {
      sqlite3_result_error(context, sqlite3_errmsg(self->db()), -1);
      sqlite3_result_error_code(context, rc);
      return;
    }
    ++self->raisedEvents_;
    sqlite3_result_int64(context, sqlite3_last_insert_rowid(self->db()));
  } catch (const std::exception& error) {
    sqlite3_result_error(context, error.what(), -1);
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace zelmde_engine
