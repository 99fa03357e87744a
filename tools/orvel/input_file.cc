/*
 * Reads a whole input into one string through POSIX descriptors, with one loop serving files,
 * pipes and standard input. Failures become a CommandError that carries the errno reason.
 */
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
  // Closes the descriptor on return and on every throw below, but leaves standard input open.
  struct Closer {
    int fd;
    bool own;
    ~Closer() {
      if (own) ::close(fd);
    }
  } closer{fd, !standardInput};
  // Zeroed, so that if fstat fails the mode matches neither a directory nor a regular file.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    throw CommandError(CannotText("read", InputName(file), EISDIR));
  }
  std::string bytes;
  // The size only saves reallocations; the loop reads until end of input, whatever the size said.
  if (S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no error, so the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CommandError(CannotText("read", InputName(file), errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace orvel
