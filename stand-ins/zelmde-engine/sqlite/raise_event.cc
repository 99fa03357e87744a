// RAISE_EVENT and the event batches it fills: the events of the open
// transaction, gathered per connection and written to the log before it
// commits.
#include "stand-ins/zelmde-engine/sqlite/connection.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "stand-ins/zelmde-engine/core/event_codec.h"
#include "stand-ins/zelmde-engine/core/names.h"
#include "stand-ins/zelmde-engine/core/result_array.h"
#include "stand-ins/zelmde-engine/core/settings.h"

namespace zelmde_engine {
namespace {

constexpr std::size_t kMaxEventFieldName = 63;

// Event names of this prefix (ASCII case folded) are the engine's own, such
// as the lost-events notice: no statement may raise them.
constexpr std::string_view kReservedEventPrefix = "ZELMDE_";

void Fail(sqlite3_context* context, const std::string& message) {
  sqlite3_result_error(context, message.c_str(), -1);
}

std::string_view ValueText(sqlite3_value* value) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

}  // namespace

std::int64_t EngineConnection::LogEnd() {
  if (logEnd_ >= 0) return logEnd_;
  InternalScope internal(*this);
  sqlite3_stmt* stmt = readLogEnd_.get();
  ResetOnExit reset(stmt);
  int rc = sqlite3_step(stmt);
  Check(db(), rc);
  logEnd_ = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  return logEnd_;
}

EngineConnection::Batch& EngineConnection::BatchFor(std::string_view name,
                                                    std::span<const std::string> fieldNames) {
  if (batches_.empty() || batches_.back().writer.count() >= kEventsPerEntry ||
      batches_.back().name != name || !batches_.back().writer.SameNames(fieldNames)) {
    Batch& batch = batches_.emplace_back();
    batch.name.assign(name);
    batch.writer.Begin(fieldNames);
  }
  return batches_.back();
}

std::int64_t EngineConnection::AddEvent(std::string_view name,
                                        std::span<const std::string> fieldNames,
                                        std::span<const EventValue> values) {
  BatchFor(name, fieldNames).writer.Add(values);
  ++pendingEvents_;
  ++raisedEvents_;
  return LogEnd() + pendingEvents_;
}

EngineConnection::EventKind EngineConnection::RegisterEventKind(
    std::string_view name, std::span<const std::string> fieldNames) {
  for (EventKind k = 0; k < kinds_.size(); ++k) {
    const Kind& kind = kinds_[k];
    if (kind.name == name && std::equal(kind.fieldNames.begin(), kind.fieldNames.end(),
                                        fieldNames.begin(), fieldNames.end())) {
      return k;
    }
  }
  kinds_.push_back({std::string(name), {fieldNames.begin(), fieldNames.end()}});
  return kinds_.size() - 1;
}

void EngineConnection::AddArchiveEvent(EventKind kind, std::int32_t id, std::int32_t dt, double val,
                                       std::int32_t state) {
  Batch* batch = batches_.empty() ? nullptr : &batches_.back();
  if (!batch || batch->kind != kind || batch->writer.count() >= kEventsPerEntry) {
    const Kind& names = kinds_.at(kind);
    batch = &BatchFor(names.name, names.fieldNames);
    batch->kind = kind;
  }
  batch->writer.AddArchive(id, dt, val, state);
  ++pendingEvents_;
  ++raisedEvents_;
}

void EngineConnection::FlushBatches(std::size_t count) {
  if (count == 0) return;
  InternalScope internal(*this);
  sqlite3_stmt* insert = insertEvent_.get();
  try {
    for (std::size_t i = 0; i < count; ++i) {
      Batch& batch = batches_[i];
      std::int64_t events = batch.writer.count();
      if (events == 0) continue;
      std::int64_t seq = LogEnd() + events;
      std::string entry = batch.writer.Take();
      sqlite3_bind_int64(insert, 1, seq);
      sqlite3_bind_text(insert, 2, batch.name.data(), static_cast<int>(batch.name.size()),
                        SQLITE_STATIC);
      sqlite3_bind_blob(insert, 3, entry.data(), static_cast<int>(entry.size()), SQLITE_STATIC);
      StepDone(db(), insert);
      logEnd_ = seq;
      pendingEvents_ -= events;
    }
  } catch (...) {
    // The transaction cannot commit these events now: it fails as a whole.
    DropEvents();
    throw;
  }
  batches_.erase(batches_.begin(), batches_.begin() + static_cast<std::ptrdiff_t>(count));
  ++flushes_;
}

std::size_t EngineConnection::SkipTrimmedBatches(std::size_t count) {
  // Events older than the newest `keep` of this transaction would be pruned
  // at its commit before anyone could read them: they take their numbers
  // (a reader sees them as lost, as it would after the prune) but are never
  // written.
  const std::int64_t keep = CurrentSettings().eventsKept;
  std::size_t skipped = 0;
  while (skipped < count && pendingEvents_ - batches_[skipped].writer.count() >= keep) {
    std::int64_t events = batches_[skipped].writer.count();
    logEnd_ = LogEnd() + events;
    pendingEvents_ -= events;
    ++skipped;
  }
  if (skipped > 0) {
    batches_.erase(batches_.begin(), batches_.begin() + static_cast<std::ptrdiff_t>(skipped));
    ++flushes_;
  }
  return count - skipped;
}

void EngineConnection::FlushEvents() {
  FlushBatches(SkipTrimmedBatches(batches_.size()));
  heldFull_ = 0;
}

void EngineConnection::FlushFullEvents() {
  std::size_t full = batches_.size();
  if (full > 0 && batches_.back().writer.count() < kEventsPerEntry) --full;
  // Called after every post: nothing to do until another batch fills.
  if (full == heldFull_) return;
  full = SkipTrimmedBatches(full);
  // Full batches stay in memory while they may still be skipped, up to
  // kMostHeldBytes; beyond that the oldest go to the log.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < full; ++i) bytes += batches_[i].writer.bytes();
  std::size_t written = 0;
  while (written < full && bytes > kMostHeldBytes) {
    bytes -= batches_[written].writer.bytes();
    ++written;
  }
  FlushBatches(written);
  heldFull_ = full - written;
}

void EngineConnection::DropEvents() {
  batches_.clear();
  heldFull_ = 0;
  pendingEvents_ = 0;
  logEnd_ = -1;
}

EngineConnection::EventMark EngineConnection::MarkEvents() const {
  EventMark mark;
  mark.flushes = flushes_;
  mark.batches = batches_.size();
  if (!batches_.empty()) mark.last = batches_.back().writer.mark();
  return mark;
}

void EngineConnection::DropEventsSince(const EventMark& mark) {
  // Nothing writes the log between a post's mark and its end; if something
  // did, the batches no longer line up with the mark.
  if (mark.flushes != flushes_) {
    DropEvents();
    return;
  }
  batches_.resize(mark.batches);
  if (!batches_.empty()) batches_.back().writer.Truncate(mark.last);
  // The batches full before the post stay held; a batch the post filled
  // counts again when the next fills.
  heldFull_ = std::min(heldFull_, batches_.size());
  pendingEvents_ = 0;
  for (const Batch& batch : batches_) pendingEvents_ += batch.writer.count();
  logEnd_ = -1;
}

void EngineConnection::PruneEvents(std::int64_t keep) {
  InternalScope internal(*this);
  std::int64_t cutoff = LogEnd() - keep;
  if (cutoff <= 0) return;
  sqlite3_bind_int64(pruneEvents_.get(), 1, cutoff);
  StepDone(db(), pruneEvents_.get());
  // The oldest entry kept may hold events older than the cut: it loses them,
  // so that the log keeps exactly the newest `keep`.
  sqlite3_stmt* oldest = oldestKept_.get();
  std::int64_t seq = 0;
  std::string entry;
  {
    ResetOnExit reset(oldest);
    sqlite3_bind_int64(oldest, 1, cutoff);
    int rc = sqlite3_step(oldest);
    Check(db(), rc);
    if (rc != SQLITE_ROW) return;
    seq = sqlite3_column_int64(oldest, 0);
    const void* blob = sqlite3_column_blob(oldest, 1);
    entry.assign(static_cast<const char*>(blob),
                 static_cast<std::size_t>(sqlite3_column_bytes(oldest, 1)));
  }
  std::int64_t first = seq - EventCount(entry) + 1;
  if (first > cutoff) return;
  std::string trimmed = DropFirstEvents(entry, cutoff - first + 1);
  sqlite3_stmt* rewrite = rewriteEntry_.get();
  sqlite3_bind_int64(rewrite, 1, seq);
  sqlite3_bind_blob(rewrite, 2, trimmed.data(), static_cast<int>(trimmed.size()), SQLITE_STATIC);
  StepDone(db(), rewrite);
}

void EngineConnection::RaiseEvent(sqlite3_context* context, int argc,
                                  sqlite3_value** argv) noexcept {
  auto* self = static_cast<EngineConnection*>(sqlite3_user_data(context));
  try {
    if (!self->MayRaise(context, argc, argv)) return;
    std::string_view name = ValueText(argv[0]);
    auto count = static_cast<std::size_t>(argc / 2);
    if (!self->ParseRaiseFields(context, name, count, argv)) return;
    if (!self->SettleRaiseValues(context, name, count, argv)) return;
    sqlite3_result_int64(context, self->AddEvent(name, self->raiseNames_, self->raiseValues_));
  } catch (const SqliteError& error) {
    sqlite3_result_error(context, error.what(), -1);
    sqlite3_result_error_code(context, error.code());
  } catch (const std::exception& error) {
    sqlite3_result_error(context, error.what(), -1);
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

bool EngineConnection::MayRaise(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (role_ == Role::Reader) {
    sqlite3_result_error(context, "the reader role may not raise events", -1);
    sqlite3_result_error_code(context, SQLITE_AUTH);
    return false;
  }
  if (argc < 1 || argc % 2 == 0 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    Fail(context, "RAISE_EVENT takes an event name, then pairs of field name and value");
    return false;
  }
  const std::string_view name = ValueText(argv[0]);
  if (name.size() >= kReservedEventPrefix.size() &&
      SameIdentifier(name.substr(0, kReservedEventPrefix.size()), kReservedEventPrefix)) {
    denial_ = "event names beginning with ZELMDE_ are the engine's own";
    sqlite3_result_error(context, denial_.c_str(), -1);
    sqlite3_result_error_code(context, SQLITE_AUTH);
    return false;
  }
  // Names and texts travel as NUL-terminated copies: one with a NUL inside
  // would arrive as another, shorter one.
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    Fail(context, "RAISE_EVENT: the event name is empty or holds a NUL");
    return false;
  }
  return true;
}

bool EngineConnection::ParseRaiseFields(sqlite3_context* context, std::string_view name,
                                        std::size_t count, sqlite3_value** argv) {
  // The field arguments repeat row after row (a trigger's are constants):
  // parse them only when they change.
  bool same = raiseDeclarations_.size() == count;
  for (std::size_t f = 0; f < count; ++f) {
    sqlite3_value* declaration = argv[1 + 2 * f];
    if (sqlite3_value_type(declaration) == SQLITE_NULL) {
      Fail(context, "RAISE_EVENT: field name " + std::to_string(f + 1) + " of event " +
                        std::string(name) + " is NULL");
      return false;
    }
    if (same && raiseDeclarations_[f] != ValueText(declaration)) same = false;
  }
  if (!same) {
    raiseDeclarations_.clear();
    raiseNames_.clear();
    raiseCodes_.clear();
    for (std::size_t f = 0; f < count; ++f) {
      std::string_view declaration = ValueText(argv[1 + 2 * f]);
      std::size_t space = declaration.find(' ');
      std::string_view field_name = declaration.substr(0, space);
      if (field_name.empty() || field_name.size() > kMaxEventFieldName ||
          field_name.find('\0') != std::string_view::npos) {
        raiseDeclarations_.clear();
        Fail(context, "RAISE_EVENT: field name " + std::to_string(f + 1) + " of event " +
                          std::string(name) + " must have 1 to 63 bytes and no NUL");
        return false;
      }
      raiseDeclarations_.emplace_back(declaration);
      raiseNames_.emplace_back(field_name);
      raiseCodes_.push_back(
          space == std::string_view::npos ? 0 : CodeOfDeclaredType(declaration.substr(space + 1)));
    }
  }
  return true;
}

bool EngineConnection::SettleRaiseValues(sqlite3_context* context, std::string_view name,
                                         std::size_t count, sqlite3_value** argv) {
  // Values settle like result cells; numbers that become text go to the
  // arena, whose views are taken once it stops growing.
  std::string& arena = raiseArena_;
  arena.clear();
  std::vector<EventValue>& values = raiseValues_;
  values.assign(count, EventValue{});
  std::vector<std::pair<std::size_t, Slot>> from_arena;
  for (std::size_t f = 0; f < count; ++f) {
    sqlite3_value* value = argv[2 + 2 * f];
    int value_class = sqlite3_value_type(value);
    Slot slot{};
    if (value_class == SQLITE_INTEGER) slot.integer = sqlite3_value_int64(value);
    if (value_class == SQLITE_FLOAT) slot.real = sqlite3_value_double(value);
    std::size_t arena_before = arena.size();
    EventValue& out = values[f];
    out.code = SettleValue(raiseCodes_[f], value_class, slot, arena);
    out.null = value_class == SQLITE_NULL;
    if (value_class == SQLITE_TEXT) {
      out.bytes = ValueText(value);
      if (out.code != MDT_BLOB && out.bytes.find('\0') != std::string_view::npos) {
        Fail(context, "RAISE_EVENT: the text of field " + raiseNames_[f] + " of event " +
                          std::string(name) + " holds a NUL");
        return false;
      }
    } else if (value_class == SQLITE_BLOB) {
      const void* data = sqlite3_value_blob(value);
      out.bytes = std::string_view(data ? static_cast<const char*>(data) : "",
                                   static_cast<std::size_t>(sqlite3_value_bytes(value)));
    } else if (arena.size() != arena_before) {
      from_arena.emplace_back(f, slot);
    } else if (out.code == MDT_FLOAT || out.code == MDT_DOUBLE || out.code == MDT_UNIXMDT ||
               out.code == MDT_CURRENCY) {
      out.real = slot.real;
    } else {
      out.integer = slot.integer;
    }
  }
  for (auto& [f, slot] : from_arena) {
    values[f].bytes = std::string_view(arena).substr(slot.bytes.offset, slot.bytes.length);
  }
  return true;
}

}  // namespace zelmde_engine
