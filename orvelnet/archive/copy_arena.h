// CopyArena: the ANSI texts and byte copies that one WriteArch call hands to
// ZelMDE. ZelMDE may keep those pointers until the block ends, so nothing is
// moved or freed before the arena itself dies. Memory comes in chunks that
// grow from 4 KiB up to 1 MiB (a larger copy gets a chunk of its own), so a
// million short texts cost their bytes plus at most one partly used chunk,
// with no heap allocation per cell.
//
// Ownership: the arena owns every chunk; a pointer it returns stays valid, and
// its bytes unchanged, until the arena is destroyed. Not copyable or movable.
// Threads: one thread at a time.
// Failure: std::bad_alloc; the arena is then unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace ORVELNetLib::archive_detail {

class CopyArena {
 public:
  CopyArena() = default;
  CopyArena(const CopyArena&) = delete;
  CopyArena& operator=(const CopyArena&) = delete;

  // `size` uninitialised bytes; never null, also for size 0.
  char* Allocate(std::size_t size) {
    if (size < left_) {
      char* block = next_;
      next_ += size;
      left_ -= size;
      return block;
    }
    return AllocateInNewChunk(size);
  }

  // A NUL-terminated copy of `bytes`, padded with NUL bytes to at least
  // `minSize` bytes in all.
  const char* CopyText(std::string_view bytes, std::size_t minSize);

  // A copy of exactly these bytes; never null, also for an empty span.
  const std::uint8_t* CopyBytes(std::span<const std::uint8_t> bytes);

  // Bytes held by all chunks (used or not).
  std::size_t Capacity() const { return capacity_; }

 private:
  char* AllocateInNewChunk(std::size_t size);

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;  // bytes free at next_
  std::size_t nextChunkSize_ = kFirstChunkSize;
  std::size_t capacity_ = 0;

  static constexpr std::size_t kFirstChunkSize = 4 * 1024;
  static constexpr std::size_t kLargestChunkSize = 1024 * 1024;
};

}  // namespace ORVELNetLib::archive_detail
