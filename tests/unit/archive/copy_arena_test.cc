/*
 * Checks the arena's promises to its callers: copies stay put and unchanged as it grows, padding
 * and zero bytes are exact, empty input still gets an address, and many small copies waste little
 * memory.
 */
#include "orvelnet/archive/copy_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ORVELNetLib::archive_detail {
namespace {

TEST(CopyArenaTest, CopiesStayIntactWhileLaterCopiesFillNewChunks) {
  CopyArena arena;
  std::vector<std::pair<const char*, std::string>> copies;
  // Enough copies to fill several chunks, with a few larger than any chunk.
  for (int i = 0; i < 20000; ++i) {
    std::string text = "text-" + std::to_string(i);
    if (i % 5000 == 0) text.append(3 * 1024 * 1024, 'x');
    // Keeps the arena's pointer beside an independent string; comparing only after the last copy
    // would reveal a chunk that was moved or overwritten.
    copies.emplace_back(arena.CopyText(text, 0), text);
  }
  for (const auto& [copy, text] : copies) {
    ASSERT_EQ(std::string(copy), text);
  }
}

TEST(CopyArenaTest, TextIsPaddedWithNulsToTheMinimumSize) {
  CopyArena arena;
  const char* copy = arena.CopyText("ab", 6);
  // memcmp looks past the first NUL, where a string comparison would stop and miss the padding.
  EXPECT_EQ(std::memcmp(copy, "ab\0\0\0\0", 6), 0);
  const char* longer = arena.CopyText("abcdef", 2);  // the minimum never shortens a copy
  EXPECT_STREQ(longer, "abcdef");
}

TEST(CopyArenaTest, EmptyCopiesHaveAddresses) {
  CopyArena fresh;
  EXPECT_NE(fresh.CopyBytes({}), nullptr);
  CopyArena other;
  const char* empty = other.CopyText("", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
}

TEST(CopyArenaTest, ByteCopiesKeepZeroBytes) {
  CopyArena arena;
  const std::uint8_t bytes[] = {0, 1, 0, 255};
  const std::uint8_t* copy = arena.CopyBytes(bytes);
  EXPECT_EQ(std::memcmp(copy, bytes, sizeof bytes), 0);
}

TEST(CopyArenaTest, ManySmallCopiesCostTheirBytesPlusLessThanOneChunk) {
  CopyArena arena;
  std::size_t used = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    arena.CopyText("value-12345", 12);
    // Eleven characters and the NUL make 12 bytes a copy, 12,000,000 in all.
    used += 12;
  }
  EXPECT_GE(arena.Capacity(), used);
  // Allows one 1 MiB chunk plus 2 percent: 12,000,000 + 1,048,576 + 240,000 = 13,288,576 bytes.
  EXPECT_LT(arena.Capacity(), used + 1024 * 1024 + used / 50);
}

}  // namespace
}  // namespace ORVELNetLib::archive_detail
