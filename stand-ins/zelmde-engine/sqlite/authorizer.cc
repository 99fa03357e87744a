// The role authorizer: SQLite asks it about every action of every statement
// a session prepares, and it answers from an allow-list per role.
#include "stand-ins/zelmde-engine/sqlite/connection.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "stand-ins/zelmde-engine/core/names.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"

namespace zelmde_engine {
namespace {

bool Is(const char* text, const char* expected) { return text && SameIdentifier(text, expected); }

bool IsSystemTable(const char* table) {
  return Is(table, kUsersTable) || Is(table, kProceduresTable) || Is(table, kEventsTable) ||
         Is(table, kSubscribersTable);
}

bool OneOf(const char* name, std::initializer_list<const char*> allowed) {
  for (const char* candidate : allowed) {
    if (Is(name, candidate)) return true;
  }
  return false;
}

// Pragmas that only report and so are open to every role.
bool IsReportingPragma(const char* name, const char* argument) {
  if (OneOf(name,
            {"table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
             "foreign_key_list", "table_list", "collation_list", "function_list", "database_list",
             "compile_options", "data_version", "page_count", "page_size", "freelist_count"})) {
    return true;
  }
  return OneOf(name, {"user_version", "application_id", "schema_version"}) && argument == nullptr;
}

// Pragmas an admin may run besides: checks and upkeep. Nothing that changes
// the journal, the locking, the schema's bytes or the engine's marks.
bool IsUpkeepPragma(const char* name) {
  return OneOf(name, {"integrity_check", "quick_check", "foreign_key_check", "optimize",
                      "wal_checkpoint", "incremental_vacuum", "analysis_limit", "cache_size",
                      "max_page_count", "cell_size_check"});
}

// The SQL functions statements may call: SQLite's core, date and time,
// aggregate, window, math and JSON functions and the FTS auxiliaries. What a
// later SQLite adds is refused until it is listed here; fts3_tokenizer,
// load_extension and the sqlite_* introspection functions never are.
bool IsAllowedFunction(const char* name) {
  return OneOf(
      name,
      {// core
       "abs", "changes", "char", "coalesce", "concat", "concat_ws", "format", "glob", "hex",
       "ifnull", "iif", "instr", "last_insert_rowid", "length", "like", "likelihood", "likely",
       "lower", "ltrim", "max", "min", "nullif", "octet_length", "printf", "quote", "random",
       "randomblob", "replace", "round", "rtrim", "sign", "soundex", "substr", "substring",
       "total_changes", "trim", "typeof", "unhex", "unicode", "unlikely", "upper", "zeroblob",
       "sqlite_version",
       // date and time
       "date", "time", "datetime", "julianday", "unixepoch", "strftime", "timediff", "current_date",
       "current_time", "current_timestamp",
       // aggregates and windows
       "avg", "count", "group_concat", "string_agg", "sum", "total", "row_number", "rank",
       "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead", "first_value",
       "last_value", "nth_value",
       // math
       "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh",
       "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power",
       "radians", "sin", "sinh", "sqrt", "tan", "tanh", "trunc",
       // JSON
       "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object",
       "json_patch", "json_quote", "json_remove", "json_replace", "json_set", "json_type",
       "json_valid", "json_group_array", "json_group_object", "->", "->>",
       // full-text search
       "match", "snippet", "highlight", "offsets", "matchinfo", "bm25",
       // the engine's own (sqlite/arch_time.h)
       "arch_time"});
}

// Virtual table modules an admin may create tables of.
bool IsAllowedModule(const char* name) {
  return OneOf(name, {"fts3", "fts4", "fts5", "rtree", "rtree_i32"});
}

// Tables of SQLite's own that statements may read: the schema and the
// planner's statistics, never the pages, the statements or the storage
// layout of other tables.
bool IsReadableTable(const char* table) {
  if (!table) return true;
  std::string_view name(table);
  bool sqlite_own = name.size() >= 7 && SameIdentifier(name.substr(0, 7), "sqlite_");
  if (sqlite_own) {
    return OneOf(table, {"sqlite_master", "sqlite_schema", "sqlite_temp_master",
                         "sqlite_temp_schema", "sqlite_sequence", "sqlite_stat1", "sqlite_stat4"});
  }
  return !Is(table, "dbstat");
}

bool IsEngineTable(const char* table) {
  std::string_view name(table ? table : "");
  return IsSystemTable(table) || (name.size() >= 7 && SameIdentifier(name.substr(0, 7), "sqlite_"));
}

std::string RoleText(Role role) { return std::string(RoleName(role)); }

// The answers for one role, by kind of action; a refusal leaves its reason
// in `denial`.
class RoleRules {
 public:
  RoleRules(Role role, std::string& denial)
      : role_(role), admin_(role == Role::Admin), writer_(role != Role::Reader), denial_(denial) {}

  int Deny(std::string why) {
    denial_ = std::move(why);
    return SQLITE_DENY;
  }

  int Schema() {
    if (admin_) return SQLITE_OK;
    return Deny("the " + RoleText(role_) + " role may not change the schema");
  }

  int VirtualTable(const char* module) {
    if (admin_ && !IsAllowedModule(module)) {
      return Deny(std::string("virtual tables of module ") + (module ? module : "") +
                  " are not allowed");
    }
    return Schema();
  }

  int Function(sqlite3* db, const char* name) {
    if (Is(name, "RAISE_EVENT") ? writer_ : IsAllowedFunction(name)) return SQLITE_OK;
    std::string why = Is(name, "RAISE_EVENT")
                          ? std::string("the reader role may not raise events")
                          : std::string("the function ") + (name ? name : "") + " is not allowed";
    NoteFunctionDenial(db, why);
    return Deny(std::move(why));
  }

  int Read(const char* table, const char* column) {
    if (Is(table, kUsersTable) && Is(column, "PWHASH")) {
      return Deny("password hashes cannot be read");
    }
    if (!IsReadableTable(table)) {
      return Deny(std::string("table ") + (table ? table : "") + " cannot be read");
    }
    return SQLITE_OK;
  }

  int Write(int action, const char* a) {
    std::string table = a ? a : "";
    // SQLite asks for this when it connects a virtual table; the write
    // itself is refused by SQLite to everyone (no writable_schema).
    if (action == SQLITE_UPDATE && (Is(a, "sqlite_master") || Is(a, "sqlite_schema"))) {
      return SQLITE_OK;
    }
    if ((Is(a, "sqlite_master") || Is(a, "sqlite_schema") || Is(a, "sqlite_temp_master") ||
         Is(a, "sqlite_temp_schema")) &&
        !admin_) {
      return Deny("the " + RoleText(role_) + " role may not change the schema");
    }
    // SQLite's own tables (sequences, planner statistics) and the engine's
    // are the engine's and the admin's: a writer could slow every query
    // down, forge events or users.
    if (IsEngineTable(a) && !admin_) {
      return Deny("the " + RoleText(role_) + " role may not change table " + table);
    }
    if (!writer_) return Deny("the reader role may not write table " + table);
    return SQLITE_OK;
  }

  int Pragma(const char* name, const char* argument) {
    if (IsReportingPragma(name, argument)) return SQLITE_OK;
    if (admin_ && IsUpkeepPragma(name)) return SQLITE_OK;
    return Deny("the " + RoleText(role_) + " role may not run PRAGMA " + (name ? name : ""));
  }

 private:
  Role role_;
  bool admin_;
  bool writer_;
  std::string& denial_;
};

}  // namespace

int EngineConnection::Authorize(void* self, int action, const char* a, const char* b,
                                const char* /*database*/, const char* /*trigger*/) noexcept {
  try {
    return static_cast<EngineConnection*>(self)->Decide(action, a, b);
  } catch (...) {
    return SQLITE_DENY;
  }
}

// An allow-list: every action and function a role may use is named here, and
// everything else is refused, including what a later SQLite adds.
int EngineConnection::Decide(int action, const char* a, const char* b) {
  if (internalDepth_ > 0) return SQLITE_OK;
  RoleRules rules(role_, denial_);
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return rules.Function(db(), b);
    case SQLITE_READ:
      return rules.Read(a, b);
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      return rules.Write(action, a);
    case SQLITE_PRAGMA:
      return rules.Pragma(a, b);
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return rules.Deny("transactions are the blocks of the client; SQL may not begin or end them");
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return rules.Deny("ATTACH and DETACH are not allowed");
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
    case SQLITE_DROP_VTABLE:
      return rules.Schema();
    case SQLITE_CREATE_VTABLE:
      return rules.VirtualTable(b);
    default:
      return rules.Deny("the statement asks for an action the engine does not allow (" +
                        std::to_string(action) + ")");
  }
}

}  // namespace zelmde_engine
