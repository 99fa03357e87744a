#include "stand-ins/zelmde-engine/core/event_codec.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "orvelnet/native/zelmde.h"

namespace zelmde_engine {
namespace {

constexpr std::uint8_t kVersion = 1;

bool CarriesBytes(std::int32_t code) {
  return code == MDT_TEXT || code == MDT_TEXT2 || code == MDT_BLOB;
}
bool CarriesReal(std::int32_t code) {
  return code == MDT_FLOAT || code == MDT_DOUBLE || code == MDT_UNIXMDT || code == MDT_CURRENCY;
}

void PutUint(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

class Reader {
 public:
  explicit Reader(std::string_view blob) : rest_(blob) {}
  std::uint64_t Uint(int bytes) {
    Need(static_cast<std::size_t>(bytes));
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)])}
               << (8 * i);
    }
    rest_.remove_prefix(static_cast<std::size_t>(bytes));
    return value;
  }
  std::string Bytes(std::size_t n) {
    Need(n);
    std::string out(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return out;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  void Need(std::size_t n) const {
    if (rest_.size() < n) throw std::runtime_error("event log entry is truncated");
  }
  std::string_view rest_;
};

}  // namespace

std::string EncodeEventFields(const std::vector<EventField>& fields) {
  std::string out;
  out.push_back(static_cast<char>(kVersion));
  PutUint(out, fields.size(), 2);
  for (const EventField& f : fields) {
    PutUint(out, f.name.size(), 1);
    out += f.name;
    PutUint(out, static_cast<std::uint32_t>(f.code), 1);
    out.push_back(f.null ? 1 : 0);
    if (CarriesBytes(f.code)) {
      PutUint(out, f.bytes.size(), 4);
      out += f.bytes;
    } else if (CarriesReal(f.code)) {
      PutUint(out, std::bit_cast<std::uint64_t>(f.real), 8);
    } else {
      PutUint(out, static_cast<std::uint64_t>(f.integer), 8);
    }
  }
  return out;
}

std::vector<EventField> DecodeEventFields(std::string_view blob) {
  Reader in(blob);
  if (in.Uint(1) != kVersion) throw std::runtime_error("event log entry of an unknown version");
  auto count = static_cast<std::size_t>(in.Uint(2));
  std::vector<EventField> fields(count);
  for (EventField& f : fields) {
    f.name = in.Bytes(static_cast<std::size_t>(in.Uint(1)));
    f.code = static_cast<std::int32_t>(in.Uint(1));
    f.null = in.Uint(1) != 0;
    if (CarriesBytes(f.code)) {
      f.bytes = in.Bytes(static_cast<std::size_t>(in.Uint(4)));
    } else if (CarriesReal(f.code)) {
      f.real = std::bit_cast<double>(in.Uint(8));
    } else {
      f.integer = static_cast<std::int64_t>(in.Uint(8));
    }
  }
  if (!in.AtEnd()) throw std::runtime_error("event log entry has trailing bytes");
  return fields;
}

}  // namespace zelmde_engine
