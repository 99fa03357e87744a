// Advice to the system that a large buffer about to be written in full is
// better backed by huge pages: a column of a million values touches tens of
// megabytes of fresh memory, and with 4 KB pages most of the cost of filling
// it is the page faults. Internal to the table model.
//
// Where the system has no such advice (anything but Linux; the plain
// portable build gives none either), or the buffer is too small for it
// (below kHugePageAdviceMinBytes), this does nothing. Threads: any thread,
// at once. Failure: none; advice the system refuses is ignored, and the
// memory works the same either way.
#pragma once

#include <cstddef>

namespace ORVELNetLib::table_detail {

// Buffers smaller than this get no advice: a small table must not fault in
// 2 MB pages it would use a sliver of.
inline constexpr std::size_t kHugePageAdviceMinBytes = std::size_t{4} << 20;

// Advises huge pages for the whole 2 MB pages inside [data, data + bytes)
// when bytes >= kHugePageAdviceMinBytes. The bytes themselves are not
// touched, so advice given before they are first written takes effect.
void PreferHugePages(void* data, std::size_t bytes) noexcept;

}  // namespace ORVELNetLib::table_detail
