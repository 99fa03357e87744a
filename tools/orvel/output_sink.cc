#include "tools/orvel/output_sink.h"

#include <cerrno>
#include <cstdio>

#include "tools/orvel/command_error.h"

namespace orvel {
namespace {

// The one text of every failed write to stdout, in orvel's lower case; a
// stream error that left no errno reads as an I/O error.
std::string CannotWriteText(int errnum) {
  return CannotText("write", "standard output", errnum != 0 ? errnum : EIO);
}

// fwrite's buffer must not be null, even for no bytes (an empty view's may be).
std::size_t WriteBytes(std::string_view text) {
  return text.empty() ? 0 : std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

void OutputSink::Flush() {
  if (collect_) return;
  WriteOut(buffer_);
  buffer_.clear();
}

void WriteOut(std::string_view text) {
  errno = 0;
  if (WriteBytes(text) == text.size() && std::fflush(stdout) == 0) {
    return;
  }
  const int errnum = errno;
  if (errnum == EPIPE) throw OutputClosed{};
  throw CommandError(CannotWriteText(errnum));
}

int FinishOutput(int status, std::string_view last) {
  errno = 0;
  if (WriteBytes(last) == last.size() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return status;
  }
  const int errnum = errno;
  if (errnum == EPIPE) return kExitOutputClosed;
  std::fprintf(stderr, "orvel: %s\n", CannotWriteText(errnum).c_str());
  return kExitFailure;
}

}  // namespace orvel
