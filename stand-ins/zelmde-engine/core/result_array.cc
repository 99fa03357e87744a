/*
 * Stores finished query results column by column, picks for each column a type code that fits its
 * collected values, and finds an array and row again from bare pointers. SettleColumn fixes a
 * column's code and converts its slots before Assign takes the columns and arena over and
 * publishes the record addresses. Two process-wide maps under one mutex lead from a handle to its
 * owning reference and from record addresses to their array. Removing records raises a generation
 * counter, which makes the ranges that threads remember stale.
 */
#include "stand-ins/zelmde-engine/core/result_array.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>

#include "orvelnet/text/ansi_utf8.h"
#include "port/thread_annotations.h"
#include "stand-ins/zelmde-engine/core/field.h"
#include "stand-ins/zelmde-engine/core/names.h"

namespace zelmde_engine {
namespace {

constexpr std::uint32_t kArrayTag = 0x5a415252;  // "ZARR"

struct HeaderTag {
  std::uint32_t tag;
  ResultArray* self;
};
// The constructor and FromNative copy a whole HeaderTag to and from the reserved bytes, so it has
// to fit there.
static_assert(sizeof(HeaderTag) <= sizeof(MDArray::reserved));

port::Mutex registry_mutex;
std::unordered_map<const MDArray*, std::shared_ptr<ResultArray>>& Registry()
    REQUIRES(registry_mutex) {
  static std::unordered_map<const MDArray*, std::shared_ptr<ResultArray>> registry;
  return registry;
}

// Every array's records, by the address of the first, with their end.
struct Records {
  std::uintptr_t end;
  ResultArray* array;
};
// Ordered by start address, so that a lookup can find the nearest range at or below a pointer.
std::map<std::uintptr_t, Records>& RecordRanges() REQUIRES(registry_mutex) {
  static std::map<std::uintptr_t, Records> ranges;
  return ranges;
}

// `base` followed by `suffix`, cut so that the whole fits a descriptor;
// the cut never splits a UTF-8 sequence.
std::string WithSuffix(const std::string& base, const std::string& suffix) {
  constexpr std::size_t kMost = sizeof(MDRField::Name) - 1;
  // Only the base is shortened, so the number that makes the name unique survives: with room for
  // 87 bytes, "_2" leaves 85 for the base.
  std::size_t keep = std::min(base.size(), kMost - suffix.size());
  while (keep > 0 && keep < base.size() &&
         (static_cast<unsigned char>(base[keep]) & 0xc0) == 0x80) {
    --keep;
  }
  return base.substr(0, keep) + suffix;
}

}  // namespace

std::string FieldName(const char* utf8) {
  constexpr std::size_t kMaxFieldName = sizeof(MDRField::Name) - 1;
  // Converted before measuring, because the limit applies to the bytes in the ANSI code page.
  std::string name = ORVELNetLib::Utf8ToAnsi(utf8 ? utf8 : "");
  if (name.size() > kMaxFieldName) {
    std::size_t cut = kMaxFieldName;
    // name[cut] is the first byte dropped. While it is a continuation byte the cut moves back, so
    // a character that straddles the limit goes as a whole.
    if (ORVELNetLib::AnsiIsUtf8()) {
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
    }
    name.resize(cut);
  }
  return name;
}

void MakeNamesUnique(std::vector<ResultColumn>& columns) {
  // Looks at later columns as well as earlier ones, so a generated name never takes one that a
  // later column already has: ID, ID, ID_2 becomes ID, ID_3, ID_2.
  auto taken = [&](std::string_view name, std::size_t except) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != except && SameIdentifier(columns[i].name, name)) return true;
    }
    return false;
  };
  for (std::size_t i = 1; i < columns.size(); ++i) {
    bool clash = false;
    for (std::size_t j = 0; j < i && !clash; ++j)
      clash = SameIdentifier(columns[j].name, columns[i].name);
    if (!clash) continue;
    // Each candidate starts from the original name, so suffixes do not pile up. The loop ends
    // because the numbered names differ and the columns are finite.
    std::string base = columns[i].name;
    for (int n = 2;; ++n) {
      std::string candidate = WithSuffix(base, "_" + std::to_string(n));
      if (!taken(candidate, i)) {
        columns[i].name = std::move(candidate);
        break;
      }
    }
  }
}

ResultArray::ResultArray() : header_{} {
  // The tag holds the object's own address, which FromNative compares with the handle it was
  // given.
  HeaderTag tag{kArrayTag, this};
  std::memcpy(header_.reserved, &tag, sizeof tag);
}

ResultArray::~ResultArray() { UnregisterRecords(); }

void ResultArray::RegisterRecords() {
  // An array without rows has no record address to find, so it gets no range; UnregisterRecords
  // skips it by the same test.
  if (recordCount_ == 0) return;
  auto begin = reinterpret_cast<std::uintptr_t>(records_.get());
  port::MutexLock lock(registry_mutex);
  RecordRanges()[begin] = {begin + recordCount_ * sizeof(MDRData), this};
}

// Needs records_ and recordCount_ as they were at registration, so it must run before either is
// reset.
void ResultArray::UnregisterRecords() {
  if (recordCount_ == 0) return;
  port::MutexLock lock(registry_mutex);
  RecordRanges().erase(reinterpret_cast<std::uintptr_t>(records_.get()));
  // Under the lock: a thread that finds an array reads the generation with it.
  recordsGeneration_.fetch_add(1, std::memory_order_release);
}

ResultArray* ResultArray::FromRecordSlow(const MDRData* record, std::uint32_t& row) {
  auto address = reinterpret_cast<std::uintptr_t>(record);
  port::MutexLock lock(registry_mutex);
  const auto& ranges = RecordRanges();
  // The first range that starts beyond the address; only the one before it can contain the
  // address, since ranges do not overlap.
  auto after = ranges.upper_bound(address);
  if (after == ranges.begin()) return nullptr;
  auto found = std::prev(after);
  if (address >= found->second.end) return nullptr;
  // Remembered for this thread, so that FromRecord can answer the next lookup in the same range
  // without the lock. A relaxed load is enough because the counter is raised under this same
  // mutex.
  lastRecords_ = {found->first, found->second.end - found->first, found->second.array,
                  recordsGeneration_.load(std::memory_order_relaxed)};
  std::uintptr_t offset = address - found->first;
  // A pointer into the middle of a record is refused, although its range has been remembered.
  if (offset % sizeof(MDRData) != 0) return nullptr;
  row = static_cast<std::uint32_t>(offset / sizeof(MDRData));
  return found->second.array;
}

void ResultArray::Clear() {
  // Comes first: it still needs the address and count of the records that are released below.
  UnregisterRecords();
  fields_.clear();
  fieldBytes_ = 0;
  columns_.clear();
  views_.clear();
  records_.reset();
  recordCount_ = 0;
  arena_.clear();
  header_.Type.FldCount = 0;
}

void ResultArray::Assign(std::vector<ResultColumn> columns, std::size_t rows, std::string arena) {
  Clear();
  // Must precede the copying of names into the descriptors below, which would otherwise keep the
  // duplicates.
  MakeNamesUnique(columns);
  columns_ = std::move(columns);
  arena_ = std::move(arena);
  fields_.resize(columns_.size());
  fieldBytes_ = fields_.size() * sizeof(MDRField);
  views_.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // The views point into the vectors of columns_, so they are taken after the move and hold only
    // while columns_ stays unchanged; Clear drops both together.
    views_[i] = {columns_[i].code, columns_[i].classes.data(), columns_[i].slots.data()};
    MDRField& field = fields_[i];
    // Zeroing the whole name and copying at most one byte less than its size leaves a terminating
    // NUL.
    std::memset(field.Name, 0, sizeof field.Name);
    std::size_t n = std::min(columns_[i].name.size(), sizeof field.Name - 1);
    std::memcpy(field.Name, columns_[i].name.data(), n);
    field.TypeId = columns_[i].code;
  }
  // Leaves the records uninitialized; value-initializing them would write to every record and so
  // use real memory for each row.
  records_ = std::make_unique_for_overwrite<MDRData[]>(rows);
  recordCount_ = rows;
  // Registers the range from records_ and recordCount_, so both must be set by now.
  RegisterRecords();
  header_.Type.FldCount = static_cast<std::int32_t>(fields_.size());
}

MDRData* ResultArray::Record(std::int32_t n) {
  if (n < 0 || static_cast<std::size_t>(n) >= recordCount_) return nullptr;
  return &records_[static_cast<std::size_t>(n)];
}

MDRField* ResultArray::Field(std::uint32_t n) {
  if (n >= fields_.size()) return nullptr;
  return &fields_[n];
}

// Takes no lock and reads the reserved bytes, so a non-null header must point to a readable
// MDArray. The comparison with native() turns down a header copied to another address, whose tag
// still names the original.
ResultArray* ResultArray::FromNative(const void* header) {
  if (!header) return nullptr;
  HeaderTag tag;
  std::memcpy(&tag, static_cast<const MDArray*>(header)->reserved, sizeof tag);
  if (tag.tag != kArrayTag || !tag.self || tag.self->native() != header) return nullptr;
  return tag.self;
}

std::shared_ptr<ResultArray> CreateArray() {
  auto array = std::make_shared<ResultArray>();
  port::MutexLock lock(registry_mutex);
  Registry().emplace(array->native(), array);
  return array;
}

// The returned reference keeps the array alive even if DestroyArray removes it from the registry
// meanwhile.
std::shared_ptr<ResultArray> FindArray(const MDArray* handle) {
  port::MutexLock lock(registry_mutex);
  auto it = Registry().find(handle);
  return it == Registry().end() ? nullptr : it->second;
}

bool DestroyArray(const MDArray* handle) {
  std::shared_ptr<ResultArray> doomed;  // freed outside the lock
  // Declared after doomed, so the lock is released before the array can be freed. The array's
  // destructor takes this same mutex in UnregisterRecords and would otherwise lock it twice on one
  // thread.
  port::MutexLock lock(registry_mutex);
  auto it = Registry().find(handle);
  if (it == Registry().end()) return false;
  doomed = std::move(it->second);
  Registry().erase(it);
  return true;
}

int CodeOfDeclaredType(std::string_view declared) {
  // Only the word before the first blank or parenthesis counts: "varchar(40)" reads as VARCHAR and
  // "double precision" as DOUBLE.
  std::string word;
  for (char c : declared) {
    if (c == '(' || c == ' ') break;
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (word == "BOOLEAN" || word == "BOOL") return MDT_BOOL;
  if (word == "TINYINT") return MDT_BYTE;
  if (word == "SMALLINT") return MDT_SMALL;
  if (word == "INT" || word == "INTEGER") return MDT_INT;
  if (word == "FLOAT") return MDT_FLOAT;
  if (word == "REAL" || word == "DOUBLE") return MDT_DOUBLE;
  if (word == "TEXT" || word == "VARCHAR" || word == "CHAR" || word == "NVARCHAR") {
    return MDT_TEXT;
  }
  if (word == "BLOB") return MDT_BLOB;
  if (word == "DATETIME") return MDT_UNIXDT;
  if (word == "CURRENCY") return MDT_CURRENCY;
  return 0;
}

namespace {

bool WithinRange(const ColumnStats& s, std::int64_t low, std::int64_t high) {
  // A column without numbers fits any range, so a BOOLEAN column holding only NULLs keeps its
  // declared code.
  if (!s.hasInteger && !s.hasReal) return true;
  return s.allWhole && s.low >= low && s.high <= high;
}

int ChooseCode(int declared, const ColumnStats& s) {
  // Always code 10, whatever the values: a reader that gets a date-time
  // column once gets one every time. Values it cannot carry are refused by
  // the caller (RequireDateTimes).
  if (declared == MDT_UNIXDT) return MDT_UNIXDT;
  // Blobs outrank texts and texts outrank numbers: a single text in an INT column makes the whole
  // column text.
  if (s.hasBlob) return MDT_BLOB;
  if (s.hasText) return declared == MDT_BLOB ? MDT_BLOB : MDT_TEXT;
  if (declared == MDT_TEXT || declared == MDT_TEXT2 || declared == MDT_BLOB) return declared;
  constexpr std::int64_t kInt32Low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kInt32High = std::numeric_limits<std::int32_t>::max();
  // The widest form every number of the column takes exactly.
  auto wider = [&](int floating) {
    // A TINYINT column holding 300 becomes MDT_INT, one holding 5000000000 becomes MDT_DOUBLE, and
    // one holding 9007199254740993 (2^53 + 1) becomes MDT_TEXT, because a double cannot carry that
    // integer.
    if (WithinRange(s, kInt32Low, kInt32High)) return static_cast<int>(MDT_INT);
    return s.allDoubleExact ? floating : static_cast<int>(MDT_TEXT);
  };
  switch (declared) {
    case MDT_BOOL:
      return WithinRange(s, 0, 1) ? declared : wider(MDT_DOUBLE);
    case MDT_BYTE:
      return WithinRange(s, 0, 255) ? declared : wider(MDT_DOUBLE);
    case MDT_SMALL:
      return WithinRange(s, -32768, 32767) ? declared : wider(MDT_DOUBLE);
    case MDT_INT:
      return wider(MDT_DOUBLE);
    case MDT_FLOAT:
      // A FLOAT column holding the double 0.1 widens to MDT_DOUBLE, since 0.1 changes on a trip
      // through float.
      if (s.allFloatExact) return MDT_FLOAT;
      return s.allDoubleExact ? MDT_DOUBLE : MDT_TEXT;
    case MDT_DOUBLE:
    case MDT_CURRENCY:
      return s.allDoubleExact ? declared : MDT_TEXT;
    default:  // an expression: by the values' class
      // With nothing but NULLs there is no number to go by, and text is chosen.
      if (!s.hasInteger && !s.hasReal) return MDT_TEXT;
      if (!s.hasReal) return wider(MDT_DOUBLE);
      return s.allDoubleExact ? MDT_DOUBLE : MDT_TEXT;
  }
}

void AppendBytes(std::string& arena, Slot& slot, std::string_view bytes) {
  // The offset is taken before the append, and existing bytes keep their positions, so slots
  // filled earlier stay valid.
  slot.bytes.offset = static_cast<std::uint32_t>(arena.size());
  slot.bytes.length = static_cast<std::uint32_t>(bytes.size());
  arena.append(bytes);
  arena.push_back('\0');
}

// Numbers shown as text, as SQLite shows them (integers in full, reals with
// enough digits to read back the same double).
std::string NumberText(std::uint8_t value_class, const Slot& slot) {
  // Large enough for the longest 64-bit integer (20 characters) and the longest shortest-form
  // double (24), so to_chars does not run out of room.
  char buffer[32];
  if (value_class == kIntegerClass) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, slot.integer);
    return std::string(buffer, end);
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, slot.real);
  return std::string(buffer, end);
}

bool IsIntegral(int code) {
  return code == MDT_BOOL || code == MDT_BYTE || code == MDT_SMALL || code == MDT_INT ||
         code == MDT_UNIXDT;
}
bool IsFloating(int code) {
  return code == MDT_FLOAT || code == MDT_DOUBLE || code == MDT_UNIXMDT || code == MDT_CURRENCY;
}

void ConvertSlot(int code, std::uint8_t value_class, Slot& slot, std::string& arena) {
  if (value_class == kNullClass) return;
  // The cast is exact because an integral code is reached only when every number is whole and
  // within the code's range.
  if (IsIntegral(code) && value_class == kRealClass) {
    slot.integer = static_cast<std::int64_t>(slot.real);
  } else if (IsFloating(code) && value_class == kIntegerClass) {
    slot.real = static_cast<double>(slot.integer);
  } else if (!IsIntegral(code) && !IsFloating(code) &&
             (value_class == kIntegerClass || value_class == kRealClass)) {
    // NumberText reads the number before AppendBytes overwrites the same union with an offset and
    // length. Slots that already hold text or blob bytes need no change.
    AppendBytes(arena, slot, NumberText(value_class, slot));
  }
}

// A date-time column delivers whole 32-bit Unix seconds and nothing else, the
// range the archive tables take on writing too.
void RequireDateTimes(const std::string& name, const ColumnStats& s) {
  // NULLs pass, since a column without numbers is within any range; a real passes only if it is
  // whole.
  if (s.hasText || s.hasBlob || !WithinRange(s, kFirstDateTime, kLastDateTime)) {
    throw ClientError(
        ErrorCode::kBadValue,
        "column " + name + " holds a value that is not a date-time " + kDateTimeRangeText);
  }
}

}  // namespace

void SettleColumn(ResultColumn& column, std::string& arena) {
  const ColumnStats& s = column.stats;
  column.code = ChooseCode(column.declaredCode, s);
  // Has to come before the conversion: ChooseCode returns this code whatever the values, so only
  // this check makes the cast of reals to integers exact.
  if (column.code == MDT_UNIXDT) RequireDateTimes(column.name, s);
  // Most columns hold what their code reads already; only the others pass
  // through their slots again.
  bool convert = IsIntegral(column.code)   ? s.hasReal
                 : IsFloating(column.code) ? s.hasInteger
                                           : (s.hasInteger || s.hasReal);
  if (!convert) return;
  for (std::size_t r = 0; r < column.classes.size(); ++r) {
    ConvertSlot(column.code, column.classes[r], column.slots[r], arena);
  }
}

// Applies the column rule to statistics of a single value. An integer 5000000000 declared INT
// returns MDT_DOUBLE, and its slot then holds the real 5000000000.0. A refused date-time throws
// before the slot is changed.
int SettleValue(int declaredCode, int valueClass, Slot& slot, std::string& arena) {
  ColumnStats stats;
  stats.Add(static_cast<std::uint8_t>(valueClass), slot);
  int code = ChooseCode(declaredCode, stats);
  if (code == MDT_UNIXDT && valueClass != kNullClass) RequireDateTimes("of the value", stats);
  ConvertSlot(code, static_cast<std::uint8_t>(valueClass), slot, arena);
  return code;
}

}  // namespace zelmde_engine
