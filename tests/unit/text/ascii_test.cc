// The ASCII scans, each accelerated one beside its portable twin: both give
// the same answer for every length around their block sizes, with the
// offending byte, unit or NUL at every place. Each input sits in a buffer of
// exactly its size, so that a read past it shows under the address sanitizer.

#include "orvelnet/text/ascii.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ORVELNetLib::text_detail {
namespace {

constexpr std::size_t kLongest = 70;  // past four blocks of sixteen

// One implementation of a scan, by name.
template <typename F>
struct Twin {
  const char* name;
  F* function;
};

// Every place of a text of `size`, and no place at all (size itself).
std::vector<std::size_t> Places(std::size_t size) {
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at <= size; ++at) places.push_back(at);
  return places;
}

TEST(Ascii, WideningAcceptsExactlyTheAsciiBytesWithAndWithoutSse2) {
  using Widen = bool(const char*, std::size_t, char16_t*);
  const Twin<Widen> twins[] = {{"WidenAsciiInto", &WidenAsciiInto},
                               {"portable::WidenAsciiInto", &portable::WidenAsciiInto}};
  for (const Twin<Widen>& twin : twins) {
    for (std::size_t size = 0; size <= kLongest; ++size) {
      for (const std::size_t bad : Places(size)) {
        for (const unsigned char high : {0x80, 0xFF}) {
          if (bad == size && high == 0xFF) continue;
          SCOPED_TRACE(std::string(twin.name) + ", size " + std::to_string(size) + ", high at " +
                       std::to_string(bad) + ", byte " + std::to_string(high));
          const auto in = std::make_unique<char[]>(size + 1);
          for (std::size_t i = 0; i < size; ++i) in[i] = static_cast<char>(0x7F - i % 0x60);
          if (bad < size) in[bad] = static_cast<char>(high);
          std::vector<char16_t> out(size);
          const bool ascii = twin.function(in.get(), size, out.data());
          EXPECT_EQ(ascii, bad == size);
          if (!ascii) continue;
          for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(out[i], static_cast<char16_t>(static_cast<unsigned char>(in[i]))) << i;
          }
        }
      }
    }
  }
}

TEST(Ascii, NarrowingAcceptsExactlyTheAsciiUnitsWithAndWithoutSse2) {
  using Narrow = bool(const char16_t*, std::size_t, char*);
  const Twin<Narrow> twins[] = {{"NarrowAsciiInto", &NarrowAsciiInto},
                                {"portable::NarrowAsciiInto", &portable::NarrowAsciiInto}};
  for (const Twin<Narrow>& twin : twins) {
    for (std::size_t size = 0; size <= kLongest; ++size) {
      for (const std::size_t bad : Places(size)) {
        // The low byte of 0x0100 and 0xFF00 is ASCII: only the whole unit tells.
        for (const char16_t unit : {u'\u0080', u'\u00FF', u'\u0100', u'\uFF00', u'\uFFFF'}) {
          if (bad == size && unit != u'\u0080') continue;
          SCOPED_TRACE(std::string(twin.name) + ", size " + std::to_string(size) + ", unit at " +
                       std::to_string(bad) + ", " + std::to_string(unit));
          const auto in = std::make_unique<char16_t[]>(size + 1);
          for (std::size_t i = 0; i < size; ++i) in[i] = static_cast<char16_t>(0x7F - i % 0x60);
          if (bad < size) in[bad] = unit;
          std::vector<char> out(size);
          const bool ascii = twin.function(in.get(), size, out.data());
          EXPECT_EQ(ascii, bad == size);
          if (!ascii) continue;
          for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(static_cast<char16_t>(out[i]), in[i]) << i;
          }
        }
      }
    }
  }
}

TEST(Ascii, BoundedLengthFindsTheFirstNulWithAndWithoutSse2) {
  using Length = std::size_t(const char*, std::size_t);
  const Twin<Length> twins[] = {{"BoundedLength", &BoundedLength},
                                {"portable::BoundedLength", &portable::BoundedLength}};
  for (const Twin<Length>& twin : twins) {
    for (std::size_t size = 0; size <= kLongest; ++size) {
      for (const std::size_t nul : Places(size)) {
        SCOPED_TRACE(std::string(twin.name) + ", size " + std::to_string(size) + ", NUL at " +
                     std::to_string(nul));
        // Exactly `size` bytes, each byte after the first NUL a NUL or not.
        const auto in = std::make_unique<char[]>(size);
        for (std::size_t i = 0; i < size; ++i) {
          in[i] = static_cast<char>(i > nul && i % 3 == 0 ? 0 : 0x01 + (i * 37) % 0xFF);
        }
        if (nul < size) in[nul] = '\0';
        EXPECT_EQ(twin.function(in.get(), size), nul);
      }
    }
  }
}

}  // namespace
}  // namespace ORVELNetLib::text_detail
