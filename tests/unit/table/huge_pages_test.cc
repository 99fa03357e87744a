// Huge-page advice for large columns: given to the whole 2 MB pages inside a
// large buffer and to nothing else, and asked for by a table that reserves a
// large column. Checked through the advice flag the kernel lists for the
// mapping (/proc/self/smaps), so only on Linux.
#include "orvelnet/table/huge_pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "orvelnet/table/data_table.h"

#if defined(__linux__) && !defined(ORVELNET_PORTABLE)
#include <sys/mman.h>
#endif

namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
namespace table_detail = ORVELNetLib::table_detail;

constexpr std::size_t kHuge = std::size_t{2} << 20;

#if defined(__linux__) && !defined(ORVELNET_PORTABLE)
// Whether the mapping holding `address` carries the huge-page advice ("hg"
// among its VmFlags).
bool Advised(const void* address) {
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = where >= begin && where < end;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0)
      return (line + " ").find(" hg ") != std::string::npos;
  }
  return false;
}

bool CanAdvise() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  return enabled.good();
}
#endif

TEST(HugePages, OnlyWholeHugePagesInsideALargeBufferAreAdvised) {
#if !defined(__linux__) || defined(ORVELNET_PORTABLE)
  GTEST_SKIP() << "huge-page advice is Linux only, and not in the plain build";
#else
  if (!CanAdvise()) GTEST_SKIP() << "no transparent huge pages here";
  struct Case {
    std::size_t offset;  // of the buffer from a 2 MB boundary
    std::size_t bytes;
    bool advised;  // whether its whole huge pages get the advice
  } cases[] = {
      {0, 8 * kHuge, true},
      {4096, 8 * kHuge, true},
      {kHuge / 2, table_detail::kHugePageAdviceMinBytes, true},
      {4096, table_detail::kHugePageAdviceMinBytes - 1, false},
      {0, kHuge, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " bytes " + std::to_string(c.bytes));
    // A fresh mapping of its own, with room to place the buffer at the offset.
    const std::size_t length = c.bytes + 2 * kHuge;
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto mapped = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t aligned = (mapped + kHuge - 1) & ~(kHuge - 1);
    auto* buffer = reinterpret_cast<unsigned char*>(aligned + c.offset);
    table_detail::PreferHugePages(buffer, c.bytes);
    const std::uintptr_t firstWhole = (aligned + c.offset + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t endWhole = (aligned + c.offset + c.bytes) & ~(kHuge - 1);
    if (c.advised) {
      ASSERT_LT(firstWhole, endWhole);
      EXPECT_TRUE(Advised(reinterpret_cast<void*>(firstWhole)));
      EXPECT_TRUE(Advised(reinterpret_cast<void*>(endWhole - 1)));
    } else if (firstWhole < endWhole) {
      EXPECT_FALSE(Advised(reinterpret_cast<void*>(firstWhole)));
    }
    // Nothing outside the buffer's whole huge pages: not its head before the
    // first boundary, not the bytes after it.
    if (c.offset != 0) {
      EXPECT_FALSE(Advised(buffer));
    }
    EXPECT_FALSE(Advised(reinterpret_cast<void*>(endWhole)));
    EXPECT_FALSE(Advised(buffer + c.bytes));
    munmap(map, length);
  }
#endif
}

// A table that reserves a million rows asks for huge pages for its
// fixed-width column and its text extents; a small reserve does not.
TEST(HugePages, ALargeReservedColumnIsAdvisedAndASmallOneIsNot) {
#if !defined(__linux__) || defined(ORVELNET_PORTABLE)
  GTEST_SKIP() << "huge-page advice is Linux only, and not in the plain build";
#else
  if (!CanAdvise()) GTEST_SKIP() << "no transparent huge pages here";
  for (const std::size_t rows : {std::size_t{1'000'000}, std::size_t{10'000}}) {
    SCOPED_TRACE("rows " + std::to_string(rows));
    DataTable table(u"T");
    table.Columns().Add(u"V", CellType::Double);
    table.Reserve(rows);
    void* slots = table.Writer(0).OpenSlots(rows);
    ASSERT_NE(slots, nullptr);
    const auto begin = reinterpret_cast<std::uintptr_t>(slots);
    const std::uintptr_t firstWhole = (begin + kHuge - 1) & ~(kHuge - 1);
    EXPECT_EQ(Advised(reinterpret_cast<void*>(firstWhole)), rows == 1'000'000);
    // The slots still take and keep their values.
    auto* values = static_cast<double*>(slots);
    for (std::size_t row = 0; row < rows; ++row) {
      table.NewRow();
      values[row] = static_cast<double>(row) / 2;
    }
    EXPECT_EQ(table.Rows()[rows - 1].Get<double>(0), static_cast<double>(rows - 1) / 2);
  }
#endif
}

}  // namespace
