#include "orvelnet/text/single_byte.h"

#include <errno.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace ORVELNetLib::text_detail {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

// What iconv makes of one byte or one UTF-16 unit on its own, from the
// initial state: what it wrote, whether it refused the input as invalid,
// and whether it converted it with nothing held back for what may follow
// (a composing converter gives that up only when flushed).
template <typename Out>
struct Alone {
  Out written;
  bool refused = false;
  bool converted = false;
};

template <typename Out>
Alone<Out> ConvertAlone(iconv_t cd, const void* in, std::size_t size) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::array<typename Out::value_type, 8> buffer{};
  char* from = static_cast<char*>(const_cast<void*>(in));
  char* to = reinterpret_cast<char*>(buffer.data());
  std::size_t left = size;
  std::size_t room = sizeof buffer;
  Alone<Out> alone;
  const std::size_t result = iconv(cd, &from, &left, &to, &room);
  const int error = errno;
  const std::size_t bytes = sizeof buffer - room;
  alone.written.assign(buffer.data(), bytes / sizeof(typename Out::value_type));
  if (result == kFailed) {
    alone.refused = error == EILSEQ;
  } else {
    const bool flushed = iconv(cd, nullptr, nullptr, &to, &room) != kFailed;
    alone.converted = flushed && sizeof buffer - room == bytes;
  }
  return alone;
}

// The decode table of a single-byte codeset, or nullopt when iconv does not
// treat it as one.
std::optional<std::array<char16_t, 256>> DecodeTable(iconv_t decoder) {
  std::array<char16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    const Alone<std::u16string> alone = ConvertAlone<std::u16string>(decoder, &in, 1);
    if (alone.converted && alone.written.size() == 1) {
      table[byte] = alone.written[0];
    } else if (alone.refused && alone.written.empty()) {
      table[byte] = kReplacement;  // as IconvDecode replaces it
    } else {
      return std::nullopt;  // a lead byte, a held-back or a two-unit character
    }
  }
  // Each byte alone is not the whole story when a byte changes how the next
  // decodes: every pair must give its two units, through the very decoder
  // the tables replace.
  std::string pairs;
  pairs.reserve(2 * 256 * 256);
  std::u16string expected;
  expected.reserve(2 * 256 * 256);
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      pairs += static_cast<char>(first);
      pairs += static_cast<char>(second);
      expected += table[first];
      expected += table[second];
    }
  }
  std::u16string decoded;
  IconvDecode(decoder, pairs, decoded);
  if (decoded != expected) return std::nullopt;
  return table;
}

// The registry of every codeset's tables, built once each.
class Registry {
 public:
  const SingleByteTables* For(std::string_view codeset) {
    const port::MutexLock lock(mutex_);
    for (const auto& [name, tables] : entries_) {
      if (name == codeset) return tables.get();
    }
    // Named code pages come from callers: keep the registry bounded. Past
    // the bound a codeset simply converts through iconv.
    if (entries_.size() == kCapacity) return nullptr;
    std::string name(codeset);
    std::unique_ptr<SingleByteTables> tables = SingleByteTables::Build(name);
    const SingleByteTables* result = tables.get();
    entries_.emplace_back(std::move(name), std::move(tables));
    return result;
  }

 private:
  static constexpr std::size_t kCapacity = 64;
  port::Mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<SingleByteTables>>> entries_
      GUARDED_BY(mutex_);
};

}  // namespace

std::unique_ptr<SingleByteTables> SingleByteTables::Build(const std::string& codeset) {
  const Iconv decoder(IconvUtf16Name(), codeset.c_str());
  if (!decoder.IsOpen()) return nullptr;
  const std::optional<std::array<char16_t, 256>> decode = DecodeTable(decoder.Get());
  if (!decode) return nullptr;
  auto tables = std::make_unique<SingleByteTables>(codeset, *decode);
  {
    // Not shared yet, but the prober is the lock's.
    const port::MutexLock lock(tables->mutex_);
    if (!tables->prober_.IsOpen()) return nullptr;
  }
  return tables;
}

SingleByteTables::SingleByteTables(const std::string& codeset,
                                   const std::array<char16_t, 256>& decode)
    : decode_(decode), prober_(codeset.c_str(), IconvUtf16Name()) {
  // Surrogates are left to iconv, which pairs them; so no run of the table's
  // ends inside a pair.
  auto surrogates = std::make_unique<Block>();
  surrogates->fill(kToIconv);
  for (unsigned index = 0xD8; index <= 0xDF; ++index) {
    blocks_[index].store(surrogates.get(), std::memory_order_relaxed);
  }
  built_.push_back(std::move(surrogates));
}

const SingleByteTables::Block* SingleByteTables::BuildBlock(unsigned index) const {
  const port::MutexLock lock(mutex_);
  if (const Block* block = blocks_[index].load(std::memory_order_acquire)) return block;
  auto block = std::make_unique<Block>();
  std::u16string decided;
  std::string expected;
  for (unsigned low = 0; low < 256; ++low) {
    const auto unit = static_cast<char16_t>(index << 8 | low);
    const Alone<std::string> alone = ConvertAlone<std::string>(prober_.Get(), &unit, sizeof unit);
    std::uint16_t entry = kToIconv;
    if (alone.converted && alone.written.size() == 1) {
      entry = static_cast<unsigned char>(alone.written[0]);
    } else if (alone.refused && alone.written.empty()) {
      entry = '?';  // as IconvEncode replaces it
    }
    (*block)[low] = entry;
    if (entry != kToIconv) {
      decided += unit;
      expected += static_cast<char>(entry);
    }
  }
  // The characters must convert alike in a row, through the very encoder
  // the table replaces; if not, the whole block goes to iconv.
  std::string encoded;
  IconvEncode(prober_.Get(), decided, encoded);
  if (encoded != expected) block->fill(kToIconv);
  const Block* result = block.get();
  built_.push_back(std::move(block));
  blocks_[index].store(result, std::memory_order_release);
  return result;
}

void SingleByteTables::EncodeAppend(std::u16string_view text, iconv_t encoder,
                                    std::string& out) const {
  std::size_t i = 0;
  while (i < text.size()) {
    // A run the table decides, written in place.
    const std::size_t start = out.size();
    out.resize(start + (text.size() - i));
    char* target = out.data() + start;
    std::size_t written = 0;
    for (; i < text.size(); ++i) {
      const std::uint16_t entry = EncodeEntry(text[i]);
      if (entry == kToIconv) break;
      target[written++] = static_cast<char>(entry);
    }
    out.resize(start + written);
    if (i == text.size()) return;
    // Then the run it leaves to iconv. Both runs end at a character boundary
    // (a run of ours holds no surrogate), and the codeset keeps no state
    // across characters, so converting run by run gives what converting the
    // whole text through iconv would.
    std::size_t end = i + 1;
    while (end < text.size() && EncodeEntry(text[end]) == kToIconv) ++end;
    IconvEncode(encoder, text.substr(i, end - i), out);
    i = end;
  }
}

void SingleByteTables::DecodeAppend(std::string_view bytes, std::u16string& out) const {
  const std::size_t start = out.size();
  out.resize(start + bytes.size());
  char16_t* target = out.data() + start;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    target[i] = decode_[static_cast<unsigned char>(bytes[i])];
  }
}

const SingleByteTables* SingleByteTablesFor(std::string_view codeset) {
  static Registry registry;
  return registry.For(codeset);
}

}  // namespace ORVELNetLib::text_detail
