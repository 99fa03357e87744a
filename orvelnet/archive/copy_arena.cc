#include "orvelnet/archive/copy_arena.h"

#include <algorithm>
#include <cstring>

namespace ORVELNetLib::archive_detail {

char* CopyArena::AllocateInNewChunk(std::size_t size) {
  // A copy larger than the next chunk gets a chunk of exactly its size (plus
  // one byte, so that even size 0 has an address), leaving the current chunk
  // open for the small copies that follow.
  const bool ownChunk = size >= nextChunkSize_;
  const std::size_t chunkSize = ownChunk ? size + 1 : nextChunkSize_;
  chunks_.reserve(chunks_.size() + 1);  // so that push_back below cannot throw
  auto chunk = std::make_unique_for_overwrite<char[]>(chunkSize);
  char* block = chunk.get();
  chunks_.push_back(std::move(chunk));
  capacity_ += chunkSize;
  if (!ownChunk) {
    next_ = block + size;
    left_ = chunkSize - size;
    nextChunkSize_ = std::min(nextChunkSize_ * 2, kLargestChunkSize);
  }
  return block;
}

const char* CopyArena::CopyText(std::string_view bytes, std::size_t minSize) {
  const std::size_t size = std::max(bytes.size() + 1, minSize);
  char* copy = Allocate(size);
  std::memcpy(copy, bytes.data(), bytes.size());
  std::memset(copy + bytes.size(), 0, size - bytes.size());
  return copy;
}

const std::uint8_t* CopyArena::CopyBytes(std::span<const std::uint8_t> bytes) {
  char* copy = Allocate(bytes.size());
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return reinterpret_cast<const std::uint8_t*>(copy);
}

}  // namespace ORVELNetLib::archive_detail
