// Reading an input of orvel: a file, or standard input when the name is "-"
// (so that pipes and <(...) work like files).
//
// A regular file stays open and is read by position, block by block and as
// often as a reader needs; anything else (standard input, a pipe) has no
// second reading and is read whole, once, and kept.
//
// Threads: one thread at a time (standard input is one). Failure:
// CommandError "cannot read NAME: reason".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvel {

// Whether `file` names standard input.
bool IsStandardInput(const std::filesystem::path& file);

// The name shown in messages: the file's name, or "standard input".
std::string InputName(const std::filesystem::path& file);

// Every byte of the input.
std::string ReadWholeInput(const std::filesystem::path& file);

// An input opened once: a regular file read by position, or the kept bytes
// of anything else. Ownership: owns its descriptor (standard input's is
// left open). Not copyable.
class InputSource {
 public:
  explicit InputSource(const std::filesystem::path& file);
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  const std::string& Name() const { return name_; }
  // The input's bytes when they are kept (not a regular file), else null.
  const std::string* Kept() const { return fd_ < 0 ? &kept_ : nullptr; }
  // The bytes: the file's size when it was opened, or the kept ones.
  std::uint64_t Size() const { return size_; }
  // Reads up to `size` bytes from `offset` into `into`: fewer only at the
  // end, 0 past it. REQUIRES: a file (Kept() is null).
  std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) const;
  // About how many lines the input holds, for sizing what is read from it:
  // exact when kept, else from the file's first 64 KiB.
  std::size_t EstimateLines() const;

 private:
  std::string name_;
  int fd_ = -1;  // a regular file's, else -1
  std::string kept_;
  std::uint64_t size_ = 0;
};

}  // namespace orvel
