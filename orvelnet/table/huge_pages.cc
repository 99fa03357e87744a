#include "orvelnet/table/huge_pages.h"

#include <cstdint>

#if defined(__linux__) && !defined(ORVELNET_PORTABLE)
#include <sys/mman.h>
#endif

namespace ORVELNetLib::table_detail {

void PreferHugePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && !defined(ORVELNET_PORTABLE) && defined(MADV_HUGEPAGE)
  if (data == nullptr || bytes < kHugePageAdviceMinBytes) return;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t end = begin + bytes;
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  // Whole huge pages only: the advice covers pages, and the allocator's own
  // bookkeeping around the buffer stays on small ones.
  if (end > begin)
    static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
#endif
}

}  // namespace ORVELNetLib::table_detail
