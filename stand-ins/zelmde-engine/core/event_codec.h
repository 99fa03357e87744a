// The stored form of events in an event log entry. Only this engine writes
// and reads it; every backend stores entries as opaque bytes.
//
// Version 1 (one event, as older databases hold it): a version byte 1, a
// field count (2 bytes), then per field its name (length byte and bytes),
// type code, null flag and value (8 bytes for numbers, 4-byte length and
// bytes for texts and blobs), all little-endian.
//
// Version 2 (a batch: several events of one name whose fields have the same
// names, the form written now): a version byte 2, the number of events and
// of fields (varints), the field names once (length byte and bytes), then
// per event and field a code byte (0x80 set for NULL) and, unless NULL, the
// value: integer codes as zigzag varints, floating codes as 8 bytes, texts
// and blobs as a varint length and the bytes. An archive event takes about
// 20 bytes.
//
// Failure: decoding throws std::runtime_error for bytes it did not write.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmde_engine {

// One field's value: `integer` for codes 1 to 4 and 10, `real` for 5, 6, 11
// and 12, `bytes` (UTF-8 for texts) for 7, 8 and 9.
struct EventValue {
  std::int32_t code = 0;
  bool null = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view bytes;
};

struct EventField {
  std::string name;  // UTF-8, at most 63 bytes
  std::int32_t code = 0;
  bool null = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

// Builds a version 2 entry.
class EventBatchWriter {
 public:
  // Starts an empty batch of events with fields named `names`.
  void Begin(std::span<const std::string> names);
  // Whether events with fields named `names` belong to this batch.
  bool SameNames(std::span<const std::string> names) const;
  // Adds one event: a value per name given to Begin, in that order.
  void Add(std::span<const EventValue> values);
  // Adds the archive's event in its common form, the bytes Add writes for
  // ID and STATE with code 4 (INT), DT with code 10 (UNIXDT) and VAL with
  // code 6 (DOUBLE), all four set: without Add's per-value dispatch, as the
  // engine's own archive writes raise one per row.
  void AddArchive(std::int32_t id, std::int32_t dt, double val, std::int32_t state);
  std::int64_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The bytes of the events added so far.
  std::size_t bytes() const { return body_.size(); }
  // The entry; the writer is empty afterwards.
  std::string Take();

  // A point to go back to: the events added after it are dropped.
  struct Mark {
    std::size_t size = 0;
    std::int64_t count = 0;
  };
  Mark mark() const { return {body_.size(), count_}; }
  void Truncate(const Mark& mark) {
    body_.resize(mark.size);
    count_ = mark.count;
  }

 private:
  std::vector<std::string> names_;
  std::string body_;
  std::int64_t count_ = 0;
};

// The number of events in an entry (of either version).
std::int64_t EventCount(std::string_view entry);
// The events of an entry, in order.
std::vector<std::vector<EventField>> DecodeEvents(std::string_view entry);
// The entry without its first `drop` events (fewer than it holds).
std::string DropFirstEvents(std::string_view entry, std::int64_t drop);

}  // namespace zelmde_engine
