// The database client object: blocks as transactions on its own connection,
// the statements of a block (SQL, procedures, new rows), their fields, and
// the posts that run them.
//
// A block of mode 1 is all or nothing: after the first failing post, field
// or call, the remaining posts of the block are not run and the block rolls
// back at its end. In a block of mode 0 a failing post is undone alone and
// the others commit. Every failure yields an onError notification, every
// block end an onBlockEnd one; they are returned to the caller, who runs the
// handlers after the object's lock is released.
//
// Ownership: owned by the engine's registry; owns its connection and its
// cached statements (per archive table and procedure, so a block of a
// million rows prepares each statement once).
// Threads: every member locks the object; one host thread uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvelnet/native/zelmde.h"
#include "stand-ins/zelmde-engine/sqlite/connection.h"
#include "stand-ins/zelmde-engine/core/errors.h"
#include "stand-ins/zelmde-engine/core/result_array.h"

namespace zelmde_engine {

// What a call leaves for the handlers.
struct Notification {
  enum class Kind { kError, kBlockEnd } kind;
  ErrorCode code = ErrorCode::kInternal;
  std::string text;  // ANSI
  bool commit = false;
};

struct Outcome {
  std::vector<Notification> notes;
  bool fatal = false;  // the database became unusable: abort the session
};

// One field as the client set it.
struct FieldValue {
  enum class Kind : std::uint8_t {
    kBool,
    kByte,
    kInt,
    kFloat,
    kDouble,
    kUnixDT,
    kUnixMDT,
    kText,
    kBlob
  };
  std::string name;      // UTF-8
  std::string nameAnsi;  // as it came, to see that the next row's is the same
  std::int8_t tag = -1;  // the field's meaning for the procedure tagged, once known
  std::int8_t tagFor = -1;
  int column = -1;                 // its column in the table of a new row, once known
  const void* columnOf = nullptr;  // the table that `column` is of
  Kind kind = Kind::kInt;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // UTF-8 text or blob bytes
};

class DbClient {
 public:
  DbClient(std::uint32_t id, std::uint32_t sesid, const std::string& file, Role role,
           std::int32_t objdata);
  ~DbClient();
  DbClient(const DbClient&) = delete;
  DbClient& operator=(const DbClient&) = delete;

  std::uint32_t id() const { return id_; }
  std::uint32_t sesid() const { return sesid_; }
  std::int32_t objdata() const { return objdata_; }

  MDError BlockBeg(std::int32_t mode, Outcome& out);
  MDError BlockEnd(bool finish, Outcome& out);
  MDError Sql(const char* sql, const char* prm, MDArray* arr, Outcome& out);
  MDError Proc(const char* proc, const char* prm, MDArray* arr, Outcome& out);
  MDError RowNew(const char* table, Outcome& out);
  MDError Post(Outcome& out);
  // Sets a field of the open statement; `fill` writes the value.
  template <typename Fill>
  MDError SetField(const char* name, FieldValue::Kind kind, Fill fill, Outcome& out) {
    std::lock_guard lock(mutex_);
    FieldValue* field = NextField(name, kind, out);
    if (!field) return MDE_FAILED;
    fill(*field);
    return MDE_OK;
  }
  // Rolls back an open block (with its onBlockEnd) and closes the connection.
  void Close(Outcome& out);

 private:
  struct ArchiveTable;
  struct Procedure;
  struct RowTable;
  enum class StatementKind { kNone, kSql, kProc, kRowNew };

  FieldValue* NextField(const char* name, FieldValue::Kind kind, Outcome& out);
  bool OpenStatement(StatementKind kind, const char* target, const char* prm, MDArray* arr,
                     Outcome& out);
  void Fail(Outcome& out, ErrorCode code, std::string text);
  void FailPost(Outcome& out, const std::exception& error);
  std::string PostContext() const;
  void CheckSchemaVersion();

  void RunPost();
  void RunSql();
  void RunWriteArch(ArchiveTable& table);
  void RunReadArch(ArchiveTable& table);
  void RunReadArchRange(ArchiveTable& table);
  void RunProcedure(Procedure& procedure);
  void RunRowNew();
  ArchiveTable& ResolveArchiveTable();
  Procedure& ResolveProcedure();
  void BindFieldsByName(sqlite3_stmt* stmt, std::string_view what, bool bindParameterText,
                        bool strict);
  void ResetStatement();

  const std::uint32_t id_;
  const std::uint32_t sesid_;
  const std::int32_t objdata_;
  std::mutex mutex_;
  std::unique_ptr<EngineConnection> connection_;

  // The open block.
  bool inBlock_ = false;
  bool transactionOpen_ = false;
  bool blockFailed_ = false;
  std::int32_t mode_ = 0;
  std::int64_t posts_ = 0;
  std::int64_t blockSerial_ = 0;
  bool schemaChecked_ = false;
  std::int64_t schemaVersion_ = -1;

  // The statement opened last, waiting for its fields and its post. The
  // ANSI originals let a row that repeats the last one skip conversions.
  StatementKind kind_ = StatementKind::kNone;
  std::string target_;  // SQL text, procedure name or table name (UTF-8)
  std::string prm_;     // parameter text (UTF-8)
  std::string targetAnsi_;
  std::string prmAnsi_;
  std::int8_t procedure_ = 0;  // which procedure target_ names, see db_client.cc
  std::shared_ptr<ResultArray> array_;
  std::vector<FieldValue> fields_;  // entries beyond fieldCount_ are kept for reuse
  std::size_t fieldCount_ = 0;

  // Caches, valid while the schema version stays the same.
  std::unordered_map<std::string, std::unique_ptr<ArchiveTable>> archiveTables_;
  std::unordered_map<std::string, std::unique_ptr<Procedure>> procedures_;
  std::unordered_map<std::string, std::unique_ptr<RowTable>> rowTables_;
  std::string lastArchiveKey_;
  ArchiveTable* lastArchive_ = nullptr;
  std::string lastRowTarget_;
  RowTable* lastRowTable_ = nullptr;
  std::vector<int> rowOrder_;
  Statement schemaVersionStmt_;
  Statement procedureLookup_;
};

}  // namespace zelmde_engine
