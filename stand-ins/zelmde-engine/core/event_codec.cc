/*
 * Turns events into the compact bytes of a log entry and back. A writer collects the events of one
 * name list in a body buffer, and Take puts the version, counts and names in front of it. Reading
 * goes through one forward cursor that throws when bytes run out; the version byte read first
 * picks the layout. Event boundaries are not stored in either layout, so an event's end is found
 * only by walking its fields, and writing, decoding and trimming must agree on how each type code
 * is laid out.
 */
#include "stand-ins/zelmde-engine/core/event_codec.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "orvelnet/native/zelmde.h"

namespace zelmde_engine {
namespace {

constexpr std::uint8_t kSingle = 1;
constexpr std::uint8_t kBatch = 2;
constexpr std::uint8_t kNullBit = 0x80;

// Together with CarriesReal this picks a value's layout for the writer and the readers alike. A
// code in neither group is treated as an integer, so moving a code between groups makes entries
// already stored unreadable.
bool CarriesBytes(std::int32_t code) {
  return code == MDT_TEXT || code == MDT_TEXT2 || code == MDT_BLOB;
}
bool CarriesReal(std::int32_t code) {
  return code == MDT_FLOAT || code == MDT_DOUBLE || code == MDT_UNIXMDT || code == MDT_CURRENCY;
}

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
// 0x02.
void PutVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Shifting instead of copying memory keeps the stored order little-endian whatever the host's byte
// order.
void PutFixed64(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  out.append(bytes, 8);
}

// A cursor that consumes what it returns. The views from Bytes point into the blob, which must
// outlive them.
class Reader {
 public:
  explicit Reader(std::string_view blob) : rest_(blob) {}
  std::uint64_t Uint(int bytes) {
    Need(static_cast<std::size_t>(bytes));
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
      // higher bits.
      value |= std::uint64_t{static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)])}
               << (8 * i);
    }
    rest_.remove_prefix(static_cast<std::size_t>(bytes));
    return value;
  }
  std::uint64_t Varint() {
    std::uint64_t value = 0;
    // Ten bytes cover 64 bits; a tenth that still has its high bit set ends in the throw.
    for (int shift = 0; shift < 64; shift += 7) {
      auto byte = static_cast<std::uint8_t>(Uint(1));
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw std::runtime_error("event log entry has an overlong number");
  }
  std::string_view Bytes(std::uint64_t n) {
    // Compared before the cast to size_t, so a huge length is refused rather than cut short where
    // size_t is narrower.
    if (n > rest_.size()) throw std::runtime_error("event log entry is truncated");
    std::string_view out = rest_.substr(0, static_cast<std::size_t>(n));
    rest_.remove_prefix(static_cast<std::size_t>(n));
    return out;
  }
  bool AtEnd() const { return rest_.empty(); }
  // How many bytes are left to read.
  std::size_t left() const { return rest_.size(); }

 private:
  void Need(std::size_t n) const {
    if (rest_.size() < n) throw std::runtime_error("event log entry is truncated");
  }
  std::string_view rest_;
};

// Expects the version byte to be consumed already.
std::vector<EventField> DecodeSingle(Reader& in) {
  auto count = static_cast<std::size_t>(in.Uint(2));
  std::vector<EventField> fields(count);
  for (EventField& f : fields) {
    f.name = in.Bytes(in.Uint(1));
    f.code = static_cast<std::int32_t>(in.Uint(1));
    f.null = in.Uint(1) != 0;
    // The value is read even when the null flag is set: in this layout it is always present,
    // unlike in a batch.
    if (CarriesBytes(f.code)) {
      f.bytes = in.Bytes(in.Uint(4));
    } else if (CarriesReal(f.code)) {
      f.real = std::bit_cast<double>(in.Uint(8));
    } else {
      f.integer = static_cast<std::int64_t>(in.Uint(8));
    }
  }
  return fields;
}

}  // namespace

void EventBatchWriter::Begin(std::span<const std::string> names) {
  names_.assign(names.begin(), names.end());
  body_.clear();
  count_ = 0;
}

// Order matters, since values are matched to names by position: A, B is not the same batch as B,
// A.
bool EventBatchWriter::SameNames(std::span<const std::string> names) const {
  if (names.size() != names_.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != names_[i]) return false;
  }
  return true;
}

void EventBatchWriter::Add(std::span<const EventValue> values) {
  for (const EventValue& v : values) {
    body_.push_back(static_cast<char>((v.code & 0x7f) | (v.null ? kNullBit : 0)));
    // A null takes up its code byte alone, which still tells the type.
    if (v.null) continue;
    if (CarriesBytes(v.code)) {
      PutVarint(body_, v.bytes.size());
      body_.append(v.bytes);
    } else if (CarriesReal(v.code)) {
      PutFixed64(body_, std::bit_cast<std::uint64_t>(v.real));
    } else {
      auto u = static_cast<std::uint64_t>(v.integer);
      // Zigzag moves the sign to the lowest bit so that small negative numbers stay short: 3
      // becomes 6 and -3 becomes 5.
      PutVarint(body_, (u << 1) ^ (v.integer < 0 ? ~std::uint64_t{0} : 0));
    }
  }
  ++count_;
}

namespace {

// The zigzag varint of `value` at `at`; returns the end.
char* PutZigzag32(char* at, std::int32_t value) {
  // Gives the same bytes as the 64-bit form in Add, because the zigzag of a 32-bit value fits in
  // 32 bits.
  auto z = (static_cast<std::uint32_t>(value) << 1) ^ (value < 0 ? ~std::uint32_t{0} : 0);
  while (z >= 0x80) {
    *at++ = static_cast<char>((z & 0x7f) | 0x80);
    z >>= 7;
  }
  *at++ = static_cast<char>(z);
  return at;
}

}  // namespace

// The batch must have been begun with the names in the order ID, DT, VAL, STATE, as nothing here
// checks it.
void EventBatchWriter::AddArchive(std::int32_t id, std::int32_t dt, double val,
                                  std::int32_t state) {
  // Four code bytes, three varints of at most 5 bytes, one double.
  char event[4 + 3 * 5 + 8];
  char* at = event;
  *at++ = static_cast<char>(MDT_INT);
  at = PutZigzag32(at, id);
  *at++ = static_cast<char>(MDT_UNIXDT);
  at = PutZigzag32(at, dt);
  *at++ = static_cast<char>(MDT_DOUBLE);
  const auto bits = std::bit_cast<std::uint64_t>(val);
  for (int i = 0; i < 8; ++i) *at++ = static_cast<char>((bits >> (8 * i)) & 0xff);
  *at++ = static_cast<char>(MDT_INT);
  at = PutZigzag32(at, state);
  body_.append(event, static_cast<std::size_t>(at - event));
  ++count_;
}

// The names stay, so further events with the same names can be added without another Begin.
std::string EventBatchWriter::Take() {
  std::string out;
  out.reserve(body_.size() + 16 + 16 * names_.size());
  out.push_back(static_cast<char>(kBatch));
  PutVarint(out, static_cast<std::uint64_t>(count_));
  PutVarint(out, names_.size());
  for (const std::string& name : names_) {
    // One length byte, which the 63-byte limit on field names fits.
    out.push_back(static_cast<char>(name.size()));
    out += name;
  }
  out += body_;
  body_.clear();
  count_ = 0;
  return out;
}

// Reads the header only; damage further on goes unnoticed here.
std::int64_t EventCount(std::string_view entry) {
  Reader in(entry);
  std::uint64_t version = in.Uint(1);
  if (version == kSingle) return 1;
  if (version != kBatch) throw std::runtime_error("event log entry of an unknown version");
  return static_cast<std::int64_t>(in.Varint());
}

std::vector<std::vector<EventField>> DecodeEvents(std::string_view entry) {
  Reader in(entry);
  std::uint64_t version = in.Uint(1);
  std::vector<std::vector<EventField>> events;
  if (version == kSingle) {
    events.push_back(DecodeSingle(in));
  } else if (version == kBatch) {
    std::uint64_t count = in.Varint();
    std::uint64_t field_count = in.Varint();
    // Every name takes at least its length byte, so a larger count cannot be true; checked before
    // it sizes the vector.
    if (field_count > entry.size()) throw std::runtime_error("event log entry is truncated");
    std::vector<std::string_view> names(static_cast<std::size_t>(field_count));
    for (std::string_view& name : names) name = in.Bytes(in.Uint(1));
    // Each event takes at least one byte per field: a count beyond that is
    // no entry of ours.
    if (count > entry.size()) throw std::runtime_error("event log entry is truncated");
    events.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t e = 0; e < count; ++e) {
      std::vector<EventField>& fields = events.emplace_back(names.size());
      for (std::size_t i = 0; i < names.size(); ++i) {
        EventField& f = fields[i];
        f.name = names[i];
        auto code = static_cast<std::uint8_t>(in.Uint(1));
        f.code = code & 0x7f;
        f.null = (code & kNullBit) != 0;
        if (f.null) continue;
        if (CarriesBytes(f.code)) {
          f.bytes = in.Bytes(in.Varint());
        } else if (CarriesReal(f.code)) {
          f.real = std::bit_cast<double>(in.Uint(8));
        } else {
          std::uint64_t z = in.Varint();
          // Undoes the zigzag: for 5 the shift gives 2 and the low bit gives all ones, and their
          // exclusive or is -3.
          f.integer = static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
        }
      }
    }
  } else {
    throw std::runtime_error("event log entry of an unknown version");
  }
  if (!in.AtEnd()) throw std::runtime_error("event log entry has trailing bytes");
  return events;
}

std::string DropFirstEvents(std::string_view entry, std::int64_t drop) {
  // The kept events' bytes are copied as they are: each is read past (and
  // so checked), never decoded into fields. A version 1 entry holds one
  // event and so is never trimmed.
  Reader in(entry);
  std::uint64_t version = in.Uint(1);
  if (version != kSingle && version != kBatch) {
    throw std::runtime_error("event log entry of an unknown version");
  }
  std::uint64_t count = version == kSingle ? 1 : in.Varint();
  // With a count of 1, a version 1 entry fails here for every drop, so the code below sees batches
  // only.
  if (drop <= 0 || static_cast<std::uint64_t>(drop) >= count) {
    throw std::invalid_argument("DropFirstEvents must keep some events");
  }
  std::uint64_t field_count = in.Varint();
  if (field_count > entry.size()) throw std::runtime_error("event log entry is truncated");
  // Size minus what is left is the cursor's offset; the names are later copied from this range
  // unchanged.
  const std::size_t names_at = entry.size() - in.left();
  for (std::uint64_t i = 0; i < field_count; ++i) in.Bytes(in.Uint(1));
  const std::size_t names_end = entry.size() - in.left();
  // Events without fields use up no bytes, so the loop below would otherwise run for whatever
  // count the entry claims.
  if (count > entry.size()) throw std::runtime_error("event log entry is truncated");
  std::size_t kept_at = 0;
  for (std::uint64_t e = 0; e < count; ++e) {
    // Reached exactly once, as drop lies between 1 and count - 1. With 5 events and a drop of 2,
    // it marks the start of the third.
    if (e == static_cast<std::uint64_t>(drop)) kept_at = entry.size() - in.left();
    for (std::uint64_t i = 0; i < field_count; ++i) {
      auto code = static_cast<std::uint8_t>(in.Uint(1));
      if ((code & kNullBit) != 0) continue;
      code &= 0x7f;
      if (CarriesBytes(code)) {
        in.Bytes(in.Varint());
      } else if (CarriesReal(code)) {
        in.Uint(8);
      } else {
        in.Varint();
      }
    }
  }
  if (!in.AtEnd()) throw std::runtime_error("event log entry has trailing bytes");
  std::string out;
  out.reserve(16 + (names_end - names_at) + (entry.size() - kept_at));
  out.push_back(static_cast<char>(kBatch));
  PutVarint(out, count - static_cast<std::uint64_t>(drop));
  PutVarint(out, field_count);
  out.append(entry.substr(names_at, names_end - names_at));
  out.append(entry.substr(kept_at));
  return out;
}

}  // namespace zelmde_engine
