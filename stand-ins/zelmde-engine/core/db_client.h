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
// The block state machine and the staging of statements are the same for
// every backend; the backend's connection runs the transactions and its
// plans (backend.h) run the statements.
//
// Ownership: owned by the engine's registry; owns its connection and the
// plan cache of that connection.
// Threads: every member locks the object; one host thread uses it at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/native/zelmde.h"
#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/core/errors.h"
#include "stand-ins/zelmde-engine/core/field.h"
#include "stand-ins/zelmde-engine/core/mutex.h"
#include "stand-ins/zelmde-engine/core/parameters.h"
#include "stand-ins/zelmde-engine/core/plan_cache.h"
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

class DbClient {
 public:
  DbClient(std::uint32_t id, std::uint32_t sesid, std::unique_ptr<DbConnection> connection,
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
    MutexLock lock(mutex_);
    FieldValue* field = nullptr;
    // A row that repeats the last one's field at this place (the writer's
    // every row) takes it as it is; anything else goes the long way.
    if (kind_ != StatementKind::kNone && name && *name && fieldCount_ < fields_.size() &&
        SameName(fields_[fieldCount_].nameAnsi, name)) {
      field = &fields_[fieldCount_++];
      field->kind = kind;
    } else {
      field = NextField(name, kind, out);
      if (!field) return MDE_FAILED;
    }
    fill(*field);
    return MDE_OK;
  }
  // Proc's and RowNew's usual case alone: the same statement as the last
  // (kind, target and parameter text), with no result array, in an open
  // block with nothing left unposted. False, with nothing changed, in every
  // other case: Proc or RowNew then takes it. Never throws and reports
  // nothing.
  bool RepeatProc(const char* proc, const char* prm) noexcept {
    return RepeatStatement(StatementKind::kProc, proc, prm);
  }
  bool RepeatRowNew(const char* table) noexcept {
    return RepeatStatement(StatementKind::kRowNew, table, nullptr);
  }
  // SetField's usual case alone, for a number: the field repeats the last
  // row's at this place (the writer's every row). False, with nothing
  // changed, in every other case: SetField then takes it. Never throws and
  // reports nothing, so the caller needs no outcome.
  bool SetRepeatedNumber(const char* name, FieldValue::Kind kind, std::int64_t integer,
                         double real) noexcept {
    MutexLock lock(mutex_);
    if (kind_ == StatementKind::kNone || !name || !*name || fieldCount_ >= fields_.size() ||
        !SameName(fields_[fieldCount_].nameAnsi, name)) {
      return false;
    }
    FieldValue& field = fields_[fieldCount_++];
    field.kind = kind;
    if (IsIntegerKind(kind)) {
      field.integer = integer;
    } else {
      field.real = real;
    }
    return true;
  }
  // The rows changed by the SQL statements posted since the last BlockBeg
  // (SqlPlan::Changes summed); -1 when none of them could tell. Any thread.
  std::int64_t SqlChanges() const { return sqlChanges_.load(std::memory_order_acquire); }
  // Of the values WRITE_ARCH wrote in the last committed block, how many
  // were new (DbConnection::NewArchiveValues); -1 when the backend cannot
  // tell or no block committed yet. Any thread.
  std::int64_t NewArchiveValues() const {
    return newArchiveValues_.load(std::memory_order_acquire);
  }
  // Asks the following blocks to count them whatever it costs. Any thread.
  void CountNewArchiveValues() { countNew_.store(true, std::memory_order_release); }
  // Rolls back an open block (with its onBlockEnd) and closes the connection.
  void Close(Outcome& out) EXCLUDES(mutex_);

 private:
  enum class StatementKind { kNone, kSql, kProc, kRowNew };

  // Whether the C string `name` holds the bytes of `last` (which has no
  // NUL), byte by byte: field names are a few letters, shorter than a call.
  static bool SameName(const std::string& last, const char* name) {
    const std::size_t size = last.size();
    for (std::size_t i = 0; i < size; ++i) {
      if (last[i] != name[i]) return false;  // also where `name` ends first
    }
    return name[size] == '\0';
  }

  // OpenStatement where nothing changes from the last statement (see
  // RepeatProc): the same state, without the checks' reports.
  bool RepeatStatement(StatementKind kind, const char* target, const char* prm) noexcept {
    MutexLock lock(mutex_);
    if (!connection_ || !inBlock_ || kind_ != StatementKind::kNone || !target ||
        kind != lastKind_ || targetAnsi_.empty() || std::strcmp(targetAnsi_.c_str(), target) != 0 ||
        std::strcmp(prmAnsi_.c_str(), prm ? prm : "") != 0) {
      return false;
    }
    kind_ = kind;
    array_.reset();
    fieldCount_ = 0;
    return true;
  }
  FieldValue* NextField(const char* name, FieldValue::Kind kind, Outcome& out) REQUIRES(mutex_);
  bool OpenStatement(StatementKind kind, const char* target, const char* prm, MDArray* arr,
                     Outcome& out) REQUIRES(mutex_);
  // OpenStatement's checks for anything but the writer's next row: the
  // refusals, a statement left unposted, the result array (into `array`).
  [[gnu::noinline]] bool CheckOpen(StatementKind kind, const char* target, MDArray* arr,
                                   std::shared_ptr<ResultArray>& array, Outcome& out)
      REQUIRES(mutex_);
  void Fail(Outcome& out, ErrorCode code, std::string text) REQUIRES(mutex_);
  // Reports `error` with `context` before its text (the one mapping of
  // failures to engine codes; the backend maps its own).
  void FailWith(Outcome& out, const std::string& context, const std::exception& error)
      REQUIRES(mutex_);
  std::string PostContext() const REQUIRES(mutex_);
  void CheckSchemaVersion() REQUIRES(mutex_);
  std::span<FieldValue> Fields() REQUIRES(mutex_) { return {fields_.data(), fieldCount_}; }
  std::string ArchiveTableName() const REQUIRES(mutex_);
  // The plan of the open statement: the last one while the statement is the
  // same as the last, else from the cache.
  // `target()` names the target, `make(name)` makes the plan.
  template <typename P, typename Target, typename Make>
  P& CurrentPlan(PlanKind kind, Target&& target, Make&& make) REQUIRES(mutex_);
  template <typename P, typename Target, typename Make>
  [[gnu::noinline]] P& FindPlan(PlanKind kind, Target& target, Make& make) REQUIRES(mutex_);

  void RunPost() REQUIRES(mutex_);
  void RunWriteArch(ArchiveWritePlan& plan) REQUIRES(mutex_);
  void RunReadArch(ArchiveReadPlan& plan) REQUIRES(mutex_);
  void RunReadArchRange(ArchiveRangePlan& plan) REQUIRES(mutex_);
  void ResetStatement() REQUIRES(mutex_);

  const std::uint32_t id_;
  const std::uint32_t sesid_;
  const std::int32_t objdata_;
  Mutex mutex_;
  std::unique_ptr<DbConnection> connection_ GUARDED_BY(mutex_);
  PlanCache plans_ GUARDED_BY(mutex_);  // after the connection: its plans go first

  // The open block.
  bool inBlock_ GUARDED_BY(mutex_) = false;
  bool transactionOpen_ GUARDED_BY(mutex_) = false;
  bool blockFailed_ GUARDED_BY(mutex_) = false;
  std::int32_t mode_ GUARDED_BY(mutex_) = 0;
  std::int64_t posts_ GUARDED_BY(mutex_) = 0;
  std::int64_t blockSerial_ GUARDED_BY(mutex_) = 0;
  bool schemaChecked_ GUARDED_BY(mutex_) = false;
  std::int64_t schemaVersion_ GUARDED_BY(mutex_) = -1;

  // The statement opened last, waiting for its fields and its post. The
  // ANSI originals let a row that repeats the last one skip conversions.
  StatementKind kind_ GUARDED_BY(mutex_) = StatementKind::kNone;
  std::string target_ GUARDED_BY(mutex_);  // SQL text, procedure name or table name (UTF-8)
  std::string prm_ GUARDED_BY(mutex_);     // parameter text (UTF-8)
  Parameters parameters_ GUARDED_BY(mutex_);
  std::string targetAnsi_ GUARDED_BY(mutex_);
  std::string prmAnsi_ GUARDED_BY(mutex_);
  std::int8_t procedure_ GUARDED_BY(mutex_) = 0;  // which procedure target_ names, see db_client.cc
  std::shared_ptr<ResultArray> array_ GUARDED_BY(mutex_);
  std::atomic<std::int64_t> sqlChanges_{-1};
  std::atomic<std::int64_t> newArchiveValues_{-1};
  std::atomic<bool> countNew_{false};
  std::vector<FieldValue> fields_
      GUARDED_BY(mutex_);  // entries beyond fieldCount_ are kept for reuse
  std::size_t fieldCount_ GUARDED_BY(mutex_) = 0;

  // The plan the statement used last, valid while statementSerial_ (counting
  // changes of kind, target or parameter text) and the cache's generation
  // stay as they were.
  Plan* currentPlan_ GUARDED_BY(mutex_) = nullptr;
  std::uint64_t statementSerial_ GUARDED_BY(mutex_) = 0;
  std::uint64_t planSerial_ GUARDED_BY(mutex_) = 0;
  std::uint64_t planGeneration_ GUARDED_BY(mutex_) = 0;
  StatementKind lastKind_ GUARDED_BY(mutex_) = StatementKind::kNone;
};

}  // namespace zelmde_engine
