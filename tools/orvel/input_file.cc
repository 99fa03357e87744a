#include "tools/orvel/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/orvel/command_error.h"

namespace orvel {

bool IsStandardInput(const std::filesystem::path& file) { return file == "-"; }

std::string InputName(const std::filesystem::path& file) {
  return IsStandardInput(file) ? std::string("standard input") : file.string();
}

std::string ReadWholeInput(const std::filesystem::path& file) {
  const bool standardInput = IsStandardInput(file);
  const int fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CommandError(CannotText("read", InputName(file), errno));
  struct Closer {
    int fd;
    bool own;
    ~Closer() {
      if (own) ::close(fd);
    }
  } closer{fd, !standardInput};
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    throw CommandError(CannotText("read", InputName(file), EISDIR));
  }
  // Read straight into the result: a file in one read of its size (then
  // one more that finds its end), a pipe by 64 KiB.
  constexpr std::size_t kPiece = 1 << 16;
  std::size_t piece = kPiece;
  std::string bytes;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    piece = static_cast<std::size_t>(info.st_size);
    bytes.reserve(piece + kPiece);
  }
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + piece);
    const ssize_t n = ::read(fd, bytes.data() + used, piece);
    const int error = errno;
    bytes.resize(used + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 && error == EINTR) continue;
    if (n < 0) throw CommandError(CannotText("read", InputName(file), error));
    if (n == 0) break;
    piece = kPiece;
  }
  return bytes;
}

}  // namespace orvel
