/*
 * Runs blocks of statements on one database connection: BlockBeg opens a transaction, Sql, Proc or
 * RowNew opens a statement, NextField hands out its field slots, Post runs it and BlockEnd commits
 * or rolls back. Errors thrown while a row runs are caught in Post and become notes in the
 * Outcome. Converted texts, field tags and plans are kept from row to row, with serial numbers
 * telling when a plan may be reused, so a run of like rows skips most of the look-ups. These calls
 * take mutex_ themselves, except NextField, which expects it to be held already.
 */
#include "stand-ins/zelmde-engine/core/db_client.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "orvelnet/text/ansi_utf8.h"
#include "stand-ins/zelmde-engine/core/names.h"

namespace zelmde_engine {
namespace {

using Kind = FieldValue::Kind;

// Procedures the engine knows, as tags of DbClient::procedure_.
enum ProcedureTag : std::int8_t { kDefined = 0, kWriteArchTag, kReadArchTag, kReadArchRangeTag };

// A name that matches none is no error here: RunPost passes a kDefined name to PlanProcedure,
// while the three archive names get plans of their own.
ProcedureTag ProcedureOf(std::string_view name) {
  if (SameIdentifier(name, kWriteArchProc)) return kWriteArchTag;
  if (SameIdentifier(name, kReadArchProc)) return kReadArchTag;
  if (SameIdentifier(name, kReadArchRangeProc)) return kReadArchRangeTag;
  return kDefined;
}

// Both strings are set together, because Refresh later takes an unchanged `raw` as proof that
// `utf8` is still current.
[[gnu::noinline]] void Convert(std::string& raw, std::string& utf8, const char* ansi) {
  std::string_view in(ansi);
  raw.assign(in);
  ORVELNetLib::AssignAnsiAsUtf8(utf8, in);
}

// Sets `utf8` from `ansi` unless `raw` shows the same bytes came last time
// (names and parameter texts repeat row after row); true when it changed.
// One pass of strcmp: `raw` came from a C string, so it holds no NUL.
inline bool Refresh(std::string& raw, std::string& utf8, const char* ansi) {
  // `ansi` must not be null: OpenStatement turns a null `prm` into an empty text, and null targets
  // and field names are refused before they get here.
  if (std::strcmp(raw.c_str(), ansi) == 0) return false;
  Convert(raw, utf8, ansi);
  return true;
}

// The position of `name` in `names`, or -1.
template <std::size_t N>
std::int8_t TagOf(std::string_view name, const char* const (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (SameIdentifier(name, names[i])) return static_cast<std::int8_t>(i);
  }
  return -1;
}

// The field's position among `names`, computed once per field slot.
template <std::size_t N>
std::int8_t FieldTag(FieldValue& field, std::int8_t procedure, const char* const (&names)[N]) {
  // A tag counts only for the procedure in tagFor, and NextField sets tagFor to -1 when the slot's
  // name changes. A slot that keeps the name DT under WRITE_ARCH's tag thus skips the name
  // compares on later rows. The -1 of an unknown name is kept in the same way.
  if (field.tagFor != procedure) {
    field.tag = TagOf(field.name, names);
    field.tagFor = procedure;
  }
  return field.tag;
}

ClientError GivenTwice(std::string_view what, const FieldValue& field) {
  return ClientError(ErrorCode::kBadValue,
                     std::string(what) + ": field " + field.name + " is given twice");
}

// The second of two fields of the same name (ignoring case, as SQL names),
// or null: which of the two was meant cannot be told.
const FieldValue* Repeated(std::span<const FieldValue> fields) {
  // Compares each field with those before it, so four fields cost at most six compares, and none
  // or one cost nothing.
  for (std::size_t i = 1; i < fields.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (SameIdentifier(fields[i].name, fields[j].name)) return &fields[i];
    }
  }
  return nullptr;
}

// The order matters: a name's index here is its tag and its place in `slots`, which RunWriteArch
// and RunReadArchRange unpack by position. Optional names must come last, since SortFields
// requires the first `required` ones.
constexpr const char* kWriteArchFields[] = {"ID", "DT", "VAL", "STATE"};
constexpr const char* kReadArchFields[] = {"ID", "DT"};
constexpr const char* kReadArchRangeFields[] = {"ID", "DT_BEG", "DT_END", "LIM"};

// Sorts the fields of an archive procedure into one slot per name of
// `names`, refusing an unknown or repeated field and a missing one among the
// first `required` names; `takes` lists the names for the refusal.
template <std::size_t N>
void SortFields(std::span<FieldValue> fields, ProcedureTag procedure, const char* proc,
                const char* const (&names)[N], const char* takes, std::size_t required,
                const FieldValue* (&slots)[N]) {
  // The usual row: the names in their order, each known from the last row.
  if (fields.size() >= required && fields.size() <= N) {
    // Tags that equal their positions rule out unknown and repeated names, and the size test rules
    // out a missing one, so this path needs no more checks. For ID, DT, VAL the loop ends at i = 3
    // and slots[3] stays null, as the caller set it.
    std::size_t i = 0;
    while (i < fields.size() && fields[i].tagFor == procedure &&
           fields[i].tag == static_cast<std::int8_t>(i)) {
      slots[i] = &fields[i];
      ++i;
    }
    if (i == fields.size()) return;
    // Undo the partial fill, or the loop below would take a field for its own repeat. With ID, DT,
    // STATE the slots 0 and 1 are filled before tag 3 fails to match position 2.
    std::fill(std::begin(slots), std::end(slots), nullptr);
  }
  for (FieldValue& field : fields) {
    std::int8_t tag = FieldTag(field, procedure, names);
    if (tag < 0) {
      throw ClientError(ErrorCode::kUnknownName, std::string(proc) + " has no field " + field.name +
                                                     " (it takes " + takes + ")");
    }
    if (slots[tag]) throw GivenTwice(proc, field);
    slots[tag] = &field;
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!slots[i]) {
      throw ClientError(ErrorCode::kBadValue, std::string(proc) + " needs the field " + names[i]);
    }
  }
}

}  // namespace

DbClient::DbClient(std::uint32_t id, std::uint32_t sesid, std::unique_ptr<DbConnection> connection,
                   std::int32_t objdata)
    : id_(id), sesid_(sesid), objdata_(objdata), connection_(std::move(connection)) {}

DbClient::~DbClient() {
  // Plans first: their statements belong to the connection.
  MutexLock lock(mutex_);
  plans_.Clear();
}

// Inside a block this also marks the block as failed, which matters in mode 1: Post then runs no
// further rows and BlockEnd rolls back. `text` is UTF-8 and becomes ANSI only here.
void DbClient::Fail(Outcome& out, ErrorCode code, std::string text) {
  if (inBlock_) blockFailed_ = true;
  out.notes.push_back({Notification::Kind::kError, code, ORVELNetLib::Utf8ToAnsi(text), false});
}

void DbClient::FailWith(Outcome& out, const std::string& context, const std::exception& error) {
  Failure failure;
  // Errors raised by the engine itself and a lack of memory are picked out first; what is left
  // goes to the connection to be described, if there still is one.
  if (const auto* client = dynamic_cast<const ClientError*>(&error)) {
    failure = {client->code(), client->what(), false};
  } else if (dynamic_cast<const std::bad_alloc*>(&error)) {
    failure = {ErrorCode::kInternal, "out of memory", false};
  } else if (connection_) {
    failure = connection_->Describe(error);
  } else {
    failure = {ErrorCode::kInternal, error.what(), false};
  }
  // The flag is only raised here, so a fatal failure noted earlier in the same Outcome stands.
  if (failure.fatal) out.fatal = true;
  Fail(out, failure.code, context + failure.text);
}

// Needs the statement still open: after ResetStatement the kind is kNone and only the row number
// would be left. Post counts the row before running it, so the first one reads "row 1 of the
// block".
std::string DbClient::PostContext() const {
  std::string context = "row " + std::to_string(posts_) + " of the block";
  switch (kind_) {
    case StatementKind::kSql:
      return context + ", SQL statement";
    case StatementKind::kProc: {
      std::string what = context + ", procedure " + target_;
      if (auto table = parameters_.FindFirst("TABLE_NAME")) what += " on table " + *table;
      return what;
    }
    case StatementKind::kRowNew:
      return context + ", new row of table " + target_;
    default:
      return context;
  }
}

// The slots in fields_ stay, with their names and tags, for the next row to reuse; only the count
// goes back to zero. The statement's share of the result array is given up.
void DbClient::ResetStatement() {
  kind_ = StatementKind::kNone;
  fieldCount_ = 0;
  array_.reset();
}

MDError DbClient::BlockBeg(std::int32_t mode, Outcome& out) {
  MutexLock lock(mutex_);
  if (!connection_) {
    Fail(out, ErrorCode::kUsage, "block begin: the object is closed");
    return MDE_FAILED;
  }
  if (inBlock_) {
    // Added directly and not through Fail, which would mark the block that is already open as
    // failed.
    out.notes.push_back({Notification::Kind::kError, ErrorCode::kUsage,
                         "block begin: a block is already open on this object", false});
    return MDE_FAILED;
  }
  if (mode != 0 && mode != 1) {
    Fail(out, ErrorCode::kUsage,
         "block begin: the mode must be 0 or 1, not " + std::to_string(mode));
    return MDE_FAILED;
  }
  inBlock_ = true;
  // -1 stands for no change count reported yet in this block, as distinct from a count of zero.
  sqlChanges_.store(-1, std::memory_order_release);
  ++blockSerial_;
  mode_ = mode;
  blockFailed_ = false;
  posts_ = 0;
  schemaChecked_ = false;
  ResetStatement();
  try {
    // A writer's all-or-nothing block takes the write lock at once, so it
    // never fails half way for want of it; everything else waits until it
    // writes (a reader never does).
    connection_->CountNewArchiveValues(countNew_.load(std::memory_order_acquire));
    connection_->Begin(mode == 1 && connection_->role() != Role::Reader);
    // Set only after Begin succeeds. If it throws, the block still counts as open without a
    // transaction: Post refuses its rows, and BlockEnd must be called before another block can
    // begin.
    transactionOpen_ = true;
    return MDE_OK;
  } catch (const std::exception& error) {
    FailWith(out, "block begin: ", error);
    return MDE_FAILED;
  }
}

MDError DbClient::BlockEnd(bool finish, Outcome& out) {
  MutexLock lock(mutex_);
  if (!inBlock_ || !connection_) {
    out.notes.push_back({Notification::Kind::kError, ErrorCode::kUsage,
                         "block end: no block is open on this object", false});
    return MDE_FAILED;
  }
  bool committed = false;
  if (transactionOpen_) {
    // A mode 1 block with a failure is rolled back even when `finish` is true, while a mode 0
    // block may still commit after failed rows. If Commit throws, `committed` stays false and the
    // rollback below runs.
    if (finish && !(mode_ == 1 && blockFailed_) && connection_->InTransaction()) {
      try {
        connection_->Commit();
        committed = true;
        newArchiveValues_.store(connection_->NewArchiveValues(), std::memory_order_release);
      } catch (const std::exception& error) {
        FailWith(out, "block commit: ", error);
      }
    }
    if (!committed) connection_->Rollback(out.fatal);
  }
  inBlock_ = false;
  transactionOpen_ = false;
  ResetStatement();
  out.notes.push_back({Notification::Kind::kBlockEnd, ErrorCode::kUsage, {}, committed});
  // A rollback that was asked for is a success; one that took the place of a commit is a failure.
  // The block is closed in both cases.
  return (committed || !finish) ? MDE_OK : MDE_FAILED;
}

// Handles the cases that OpenStatement's quick test sets aside. True means the new statement may
// be opened, with `array` filled if `arr` was given.
bool DbClient::CheckOpen(StatementKind kind, const char* target, MDArray* arr,
                         std::shared_ptr<ResultArray>& array, Outcome& out) {
  const char* call = kind == StatementKind::kSql    ? "mMDBCliSql"
                     : kind == StatementKind::kProc ? "mMDBCliProc"
                                                    : "mMDBCliRowNew";
  if (!connection_) {
    Fail(out, ErrorCode::kUsage, std::string(call) + ": the object is closed");
    return false;
  }
  if (!inBlock_) {
    Fail(out, ErrorCode::kUsage,
         std::string(call) + " outside a block: call mMDBCliBlockBeg first");
    return false;
  }
  // The forgotten statement counts as a row but does not stop the new one. If two rows were posted
  // and a third was left open, the message names row 3 and the new statement becomes row 4 when
  // posted.
  if (kind_ != StatementKind::kNone) {
    ResetStatement();
    ++posts_;
    Fail(out, ErrorCode::kUsage,
         "row " + std::to_string(posts_) + " of the block was never posted (" + call +
             " came first); it is dropped");
  }
  if (!target) {
    Fail(out, ErrorCode::kUsage,
         std::string(call) + ": the " +
             (kind == StatementKind::kSql    ? "statement"
              : kind == StatementKind::kProc ? "procedure name"
                                             : "table name") +
             " is missing");
    return false;
  }
  if (arr) {
    // The shared pointer moves into array_, so the statement holds a share of the array until it
    // is reset.
    array = FindArray(arr);
    if (!array) {
      Fail(out, ErrorCode::kUsage,
           std::string(call) + ": the result array is not one of MDACreate's");
      return false;
    }
  }
  return true;
}

bool DbClient::OpenStatement(StatementKind kind, const char* target, const char* prm, MDArray* arr,
                             Outcome& out) {
  std::shared_ptr<ResultArray> array;
  // One test for the usual row: an open block, no statement pending, a target and no result array.
  // Everything else goes through CheckOpen.
  if (!connection_ || !inBlock_ || kind_ != StatementKind::kNone || !target || arr) [[unlikely]] {
    if (!CheckOpen(kind, target, arr, array, out)) return false;
  }
  kind_ = kind;
  // The kind counts as well as the texts, since the same text may come first as a procedure name
  // and then as a table name.
  bool changed = kind != lastKind_;
  lastKind_ = kind;
  // The second test is for an empty target: it equals the empty text kept before the first
  // statement, so Refresh sees no change and procedure_ would not be set.
  if (Refresh(targetAnsi_, target_, target) || targetAnsi_.empty()) {
    procedure_ = ProcedureOf(target_);
    changed = true;
  }
  if (Refresh(prmAnsi_, prm_, prm ? prm : "")) {
    parameters_.Parse(prm_);
    changed = true;
  }
  // The serial stays the same while kind, target and parameters repeat, which lets CurrentPlan
  // return the last plan without building a name. A hundred like rows share one serial.
  if (changed) ++statementSerial_;
  array_ = std::move(array);
  fieldCount_ = 0;
  return true;
}

MDError DbClient::Sql(const char* sql, const char* prm, MDArray* arr, Outcome& out) {
  MutexLock lock(mutex_);
  return OpenStatement(StatementKind::kSql, sql, prm, arr, out) ? MDE_OK : MDE_FAILED;
}

MDError DbClient::Proc(const char* proc, const char* prm, MDArray* arr, Outcome& out) {
  MutexLock lock(mutex_);
  return OpenStatement(StatementKind::kProc, proc, prm, arr, out) ? MDE_OK : MDE_FAILED;
}

MDError DbClient::RowNew(const char* table, Outcome& out) {
  MutexLock lock(mutex_);
  return OpenStatement(StatementKind::kRowNew, table, nullptr, nullptr, out) ? MDE_OK : MDE_FAILED;
}

// Gives the caller the next slot to fill with a value, or null after noting the error. Use the
// pointer at once: a later call may grow fields_, and the next statement reuses the slot.
FieldValue* DbClient::NextField(const char* name, FieldValue::Kind kind, Outcome& out) {
  mutex_.AssertHeld();
  if (kind_ == StatementKind::kNone) {
    Fail(out, ErrorCode::kUsage,
         std::string("field ") + (name ? ORVELNetLib::AnsiToUtf8(name) : "") +
             " set with no open statement: call mMDBCliSql, mMDBCliProc or mMDBCliRowNew first");
    return nullptr;
  }
  if (!name || !*name) {
    Fail(out, ErrorCode::kUsage, "a field without a name");
    return nullptr;
  }
  // fields_ grows to the widest row and does not shrink: after a row of four fields, a row of two
  // uses the first two slots and fieldCount_ is 2.
  if (fieldCount_ == fields_.size()) fields_.emplace_back();
  FieldValue& field = fields_[fieldCount_++];
  if (Refresh(field.nameAnsi, field.name, name)) {
    // -1 matches no procedure tag, so FieldTag works out the tag anew, and slotOf must not outlive
    // the name it was set for.
    field.tagFor = -1;
    field.slotOf = nullptr;
  }
  field.kind = kind;
  return &field;
}

MDError DbClient::Post(Outcome& out) {
  MutexLock lock(mutex_);
  if (!connection_ || !inBlock_) {
    Fail(out, ErrorCode::kUsage, "mMDBCliPost outside a block: call mMDBCliBlockBeg first");
    return MDE_FAILED;
  }
  if (kind_ == StatementKind::kNone) {
    Fail(out, ErrorCode::kUsage,
         "mMDBCliPost without a statement: call mMDBCliSql, mMDBCliProc or mMDBCliRowNew first");
    return MDE_FAILED;
  }
  // Counted before the row can be refused or fail, so the numbers in messages follow the caller's
  // own count of posts.
  ++posts_;
  // A failed all-or-nothing block runs nothing more; its first error stands.
  if (!transactionOpen_ || (mode_ == 1 && blockFailed_)) {
    ResetStatement();
    return MDE_FAILED;
  }
  // In mode 1 a failed row undoes the whole block, so no savepoint is asked for. StartPost and
  // both FinishPost calls must be given the same value.
  bool savepoint = mode_ == 0 && kind_ == StatementKind::kSql;
  try {
    connection_->StartPost(savepoint);
    RunPost();
    // If this call throws, the row counts as failed and FinishPost(false) follows in the handler.
    connection_->FinishPost(true, savepoint);
    ResetStatement();
    return MDE_OK;
  } catch (const std::exception& error) {
    try {
      connection_->FinishPost(false, savepoint);
    } catch (...) {
      // The post failed already; its own error is the one to report.
    }
    FailWith(out, PostContext() + ": ", error);
    ResetStatement();
    return MDE_FAILED;
  }
}

// Must run before a plan is fetched, because a changed schema version discards the plans. BlockBeg
// clears schemaChecked_, so the version is asked for at most once per block.
void DbClient::CheckSchemaVersion() {
  if (schemaChecked_) return;
  schemaChecked_ = true;
  std::int64_t version = connection_->SchemaVersion();
  if (version != schemaVersion_) {
    schemaVersion_ = version;
    plans_.Clear();
    // slotOf was set while the old plans were in use, so it is dropped along with them.
    for (FieldValue& field : fields_) field.slotOf = nullptr;
  }
}

template <typename P, typename Target, typename Make>
P& DbClient::CurrentPlan(PlanKind kind, Target&& target, Make&& make) {
  // The cast holds because an unchanged serial means the same kind, target and parameters, and so
  // the same plan type. The generation guards against a plan that plans_ has since dropped.
  if (currentPlan_ && planSerial_ == statementSerial_ && planGeneration_ == plans_.generation()) {
    return static_cast<P&>(*currentPlan_);
  }
  return FindPlan<P>(kind, target, make);
}

template <typename P, typename Target, typename Make>
P& DbClient::FindPlan(PlanKind kind, Target& target, Make& make) {
  // Cleared before target() and make() run, since either may throw and the old plan must not
  // remain the current one.
  currentPlan_ = nullptr;
  std::string name = target();
  P& plan = plans_.Get<P>(kind, name, [&] { return make(name); });
  currentPlan_ = &plan;
  planSerial_ = statementSerial_;
  // Read after Get, so that a change of generation made by Get itself does not void the plan just
  // stored.
  planGeneration_ = plans_.generation();
  return plan;
}

std::string DbClient::ArchiveTableName() const {
  // A missing TABLE_NAME means the table ARCH, but one given as empty is an error.
  std::string name = parameters_.Find("TABLE_NAME").value_or("ARCH");
  if (name.empty()) throw ClientError(ErrorCode::kUnknownName, "TABLE_NAME is empty");
  return name;
}

void DbClient::RunPost() {
  mutex_.AssertHeld();
  DbConnection& db = *connection_;
  // Called inside CurrentPlan, under the lock (which the analysis cannot
  // follow into a lambda).
  auto target = [this]() NO_THREAD_SAFETY_ANALYSIS { return target_; };
  auto table = [this]() NO_THREAD_SAFETY_ANALYSIS { return ArchiveTableName(); };
  switch (kind_) {
    case StatementKind::kSql: {
      // SQL statements share a single plan under an empty name; the statement text goes to Run
      // instead.
      auto& plan = CurrentPlan<SqlPlan>(
          PlanKind::kSql, [] { return std::string(); },
          [&](const std::string&) { return db.PlanSql(); });
      if (const FieldValue* twice = Repeated(Fields()))
        throw GivenTwice("the SQL statement", *twice);
      plan.Run(target_, Fields(), array_.get());
      if (const std::int64_t changes = plan.Changes(); changes >= 0) {
        // The maximum turns the starting -1 into 0: changes of 3 and then 2 give 3 and then 5. A
        // negative result from Changes leaves the total alone.
        const std::int64_t before = sqlChanges_.load(std::memory_order_relaxed);
        sqlChanges_.store(std::max<std::int64_t>(before, 0) + changes, std::memory_order_release);
      }
      return;
    }
    case StatementKind::kRowNew: {
      CheckSchemaVersion();
      auto& plan = CurrentPlan<RowPlan>(PlanKind::kRow, target,
                                        [&](const std::string& name) { return db.PlanRow(name); });
      plan.Insert(Fields());
      return;
    }
    case StatementKind::kProc:
      CheckSchemaVersion();
      switch (procedure_) {
        case kWriteArchTag:
          RunWriteArch(CurrentPlan<ArchiveWritePlan>(
              PlanKind::kArchiveWrite, table,
              [&](const std::string& name) { return db.PlanArchiveWrite(name); }));
          return;
        case kReadArchTag:
          RunReadArch(CurrentPlan<ArchiveReadPlan>(
              PlanKind::kArchiveRead, table,
              [&](const std::string& name) { return db.PlanArchiveRead(name); }));
          return;
        case kReadArchRangeTag:
          RunReadArchRange(CurrentPlan<ArchiveRangePlan>(
              PlanKind::kArchiveRange, table,
              [&](const std::string& name) { return db.PlanArchiveRange(name); }));
          return;
        default: {
          auto& plan = CurrentPlan<ProcedurePlan>(
              PlanKind::kProcedure, target,
              [&](const std::string& name) { return db.PlanProcedure(name); });
          if (const FieldValue* twice = Repeated(Fields())) {
            throw GivenTwice("procedure " + target_, *twice);
          }
          // blockSerial_ goes along because it differs from block to block, while the plan itself
          // may be kept across blocks.
          plan.Run(blockSerial_, target_, Fields(), parameters_, array_.get());
          return;
        }
      }
    default:
      return;
  }
}

void DbClient::RunWriteArch(ArchiveWritePlan& plan) {
  const FieldValue* slots[4] = {};
  SortFields(Fields(), kWriteArchTag, kWriteArchProc, kWriteArchFields, "ID, DT, VAL, STATE", 3,
             slots);
  // SortFields has made sure of the first three, so they can be dereferenced; `state` is null when
  // the field was not given and is then written as 0.
  auto [id, dt, val, state] = slots;
  std::int64_t whole_id = AsWhole(*id, kWriteArchProc);
  // DT and VAL are checked as numbers where the plan binds them.
  plan.Write({whole_id, *dt, *val, state ? AsWhole(*state, kWriteArchProc) : 0});
}

void DbClient::RunReadArch(ArchiveReadPlan& plan) {
  // The fields come as pairs: each ID opens one look-up, its DT completes it.
  std::vector<ArchiveLookup> lookups;
  // Pairs are taken in the order given: ID, DT, ID, DT makes two look-ups. Nothing is read until
  // the whole row has passed, so a bad last pair stops the earlier ones too.
  std::span<FieldValue> fields = Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    FieldValue& field = fields[i];
    std::int8_t tag = FieldTag(field, kReadArchTag, kReadArchFields);
    if (tag == 0) {
      if (!lookups.empty() && !lookups.back().dt) {
        throw ClientError(ErrorCode::kBadValue, "READ_ARCH: field ID number " +
                                                    std::to_string(i + 1) +
                                                    " follows an ID that has no DT");
      }
      lookups.push_back({AsWhole(field, kReadArchProc), nullptr});
    } else if (tag == 1) {
      if (lookups.empty() || lookups.back().dt) {
        throw ClientError(
            ErrorCode::kBadValue,
            "READ_ARCH: field DT number " + std::to_string(i + 1) + " does not follow an ID");
      }
      // Called for its check alone; the look-up keeps a pointer to the field, which stays valid
      // because the lock is held until the row has run.
      AsDouble(field, kReadArchProc);
      lookups.back().dt = &field;
    } else {
      throw ClientError(ErrorCode::kUnknownName,
                        "READ_ARCH has no field " + field.name + " (it takes ID and DT pairs)");
    }
  }
  // The loop notices an open pair only when another ID follows, so the last one needs its own
  // test.
  if (!lookups.empty() && !lookups.back().dt) {
    throw ClientError(ErrorCode::kBadValue, "READ_ARCH: the last ID has no DT");
  }
  plan.Read(lookups, array_.get());
}

void DbClient::RunReadArchRange(ArchiveRangePlan& plan) {
  const FieldValue* slots[4] = {};
  SortFields(Fields(), kReadArchRangeTag, kReadArchRangeProc, kReadArchRangeFields,
             "ID, DT_BEG, DT_END, LIM", 3, slots);
  // The order follows kReadArchRangeFields. LIM may be null, and then -1 is passed, the same as a
  // negative limit.
  auto [id, begin, end, limit] = slots;
  std::int64_t whole_id = AsWhole(*id, kReadArchRangeProc);
  AsDouble(*begin, kReadArchRangeProc);
  AsDouble(*end, kReadArchRangeProc);
  // A negative limit means none, as in SQL.
  std::int64_t most = limit ? AsWhole(*limit, kReadArchRangeProc) : -1;
  plan.Read({whole_id, *begin, *end, most}, array_.get());
}

void DbClient::Close(Outcome& out) {
  MutexLock lock(mutex_);
  // A second Close does nothing and adds no note.
  if (!connection_) return;
  if (inBlock_) {
    // The result is not passed on, since the connection is given up below in either case.
    bool fatal = false;
    if (transactionOpen_) connection_->Rollback(fatal);
    inBlock_ = false;
    transactionOpen_ = false;
    out.notes.push_back({Notification::Kind::kBlockEnd, ErrorCode::kUsage, {}, false});
  }
  ResetStatement();
  // The plans and the pointers kept beside them go before the connection is released, in the same
  // order as in the destructor. From then on the null connection_ makes the other calls fail with
  // a usage error.
  plans_.Clear();
  currentPlan_ = nullptr;
  for (FieldValue& field : fields_) field.slotOf = nullptr;
  connection_.reset();
}

}  // namespace zelmde_engine
