/*
 * Opens an input once and serves its bytes by position or from memory. OpenInput turns directories
 * away and records what the descriptor is; ReadWholeInput drains it through ReadAll, while
 * InputSource keeps a regular file open for ReadAt and drains anything else into kept_.
 * Afterwards, a non-negative fd_ is what tells the two modes apart.
 */
#include "tools/orvel/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tools/orvel/command_error.h"

namespace orvel {
namespace {

// The open input: its descriptor (to close when `own`) and what it is.
struct Opened {
  int fd = -1;
  bool own = false;
  struct stat info {};
};

Opened OpenInput(const std::filesystem::path& file) {
  Opened opened;
  const bool standardInput = IsStandardInput(file);
  opened.fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened.fd < 0) throw CommandError(CannotText("read", InputName(file), errno));
  opened.own = !standardInput;
  // A directory can be opened for reading, so it is refused here; no guard holds the descriptor
  // yet, hence the explicit close.
  if (::fstat(opened.fd, &opened.info) == 0 && S_ISDIR(opened.info.st_mode)) {
    if (opened.own) ::close(opened.fd);
    throw CommandError(CannotText("read", InputName(file), EISDIR));
  }
  return opened;
}

// Every byte from `fd` on, read straight into the result: a file in one
// read of its size (then one more that finds its end), a pipe by 64 KiB.
std::string ReadAll(const Opened& opened, const std::string& name) {
  constexpr std::size_t kPiece = 1 << 16;
  std::size_t piece = kPiece;
  std::string bytes;
  if (S_ISREG(opened.info.st_mode) && opened.info.st_size > 0) {
    piece = static_cast<std::size_t>(opened.info.st_size);
    // The extra 64 KiB is room for the read that finds the end: a file of 1,000,000 bytes grows to
    // 1,065,536 for it without moving the buffer.
    bytes.reserve(piece + kPiece);
  }
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + piece);
    const ssize_t n = ::read(opened.fd, bytes.data() + used, piece);
    // Saved first, because the resize below may change errno.
    const int error = errno;
    // Cuts off the part the read did not fill; a failed read adds nothing, so a retry after EINTR
    // starts at the same place.
    bytes.resize(used + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 && error == EINTR) continue;
    if (n < 0) throw CommandError(CannotText("read", name, error));
    if (n == 0) break;
    piece = kPiece;
  }
  return bytes;
}

}  // namespace

bool IsStandardInput(const std::filesystem::path& file) { return file == "-"; }

std::string InputName(const std::filesystem::path& file) {
  return IsStandardInput(file) ? std::string("standard input") : file.string();
}

std::string ReadWholeInput(const std::filesystem::path& file) {
  const Opened opened = OpenInput(file);
  struct Closer {
    const Opened& opened;
    ~Closer() {
      if (opened.own) ::close(opened.fd);
    }
  } closer{opened};
  return ReadAll(opened, InputName(file));
}

InputSource::InputSource(const std::filesystem::path& file) : name_(InputName(file)) {
  const Opened opened = OpenInput(file);
  if (opened.own && S_ISREG(opened.info.st_mode)) {
    // The descriptor now belongs to this object and the destructor closes it, so this path must
    // return before the guard below is set up.
    fd_ = opened.fd;
    size_ = static_cast<std::uint64_t>(opened.info.st_size);
    return;
  }
  // The destructor does not run when a constructor throws, so this guard also covers a failing
  // ReadAll.
  struct Closer {
    const Opened& opened;
    ~Closer() {
      if (opened.own) ::close(opened.fd);
    }
  } closer{opened};
  kept_ = ReadAll(opened, name_);
  size_ = kept_.size();
}

InputSource::~InputSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputSource::ReadAt(std::uint64_t offset, char* into, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CommandError(CannotText("read", name_, errno));
    // The file ended before `size` bytes were read, so the caller gets a short count.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t InputSource::EstimateLines() const {
  if (fd_ < 0) return static_cast<std::size_t>(std::count(kept_.begin(), kept_.end(), '\n')) + 1;
  std::vector<char> sample(static_cast<std::size_t>(std::min<std::uint64_t>(size_, 1 << 16)));
  const std::size_t read = ReadAt(0, sample.data(), sample.size());
  const auto lines =
      static_cast<std::uint64_t>(std::count(sample.begin(), sample.begin() + read, '\n'));
  // The sample covered the whole file, so the count is exact; the added one allows for a last line
  // without a newline. An empty read also stops here, before the division.
  if (read == 0 || read >= size_) return static_cast<std::size_t>(lines) + 1;
  // A sixteenth more, for lines a little shorter further on.
  const double estimate =
      static_cast<double>(lines) * static_cast<double>(size_) / static_cast<double>(read);
  // With 1000 newlines in the first 64 KiB of a 1 MiB file, the estimate is 16000, and the result
  // 17001.
  return static_cast<std::size_t>(estimate * 1.0625) + 1;
}

}  // namespace orvel
