// Standard output as orvel writes it: through one buffer, every write
// checked, so that output that cannot be written is a failure with its
// reason ("cannot write standard output: no space left on device") and a
// reader that went away (`orvel ... | head`) stops orvel quietly.
//
// Threads: the main thread (stdout is one stream). Failure: CommandError for
// a failed write, OutputClosed for a closed pipe (EPIPE, SIGPIPE ignored;
// with SIGPIPE as it comes, the signal ends orvel first).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvel {

// The exit status of a command whose reader closed its end of the pipe:
// 128 + SIGPIPE, what the shell sees when the signal ends orvel.
inline constexpr int kExitOutputClosed = 141;

// Thrown when stdout's reader has gone: the command stops quietly with
// kExitOutputClosed.
struct OutputClosed {};

// A buffer in front of stdout for output made piece by piece (a result's
// rows): Append collects, and every kFlushBytes go out in one write. The
// destructor writes nothing: call Flush at the end (a failure unwinding
// through it leaves the rest unwritten). Not copyable.
class OutputSink {
 public:
  static constexpr std::size_t kFlushBytes = 1 << 16;
  // A sink that only collects, for output wanted as a text: it never
  // writes, and Buffer() holds everything at the end.
  enum CollectTag { Collect };

  OutputSink() { buffer_.reserve(kFlushBytes + 4096); }
  explicit OutputSink(CollectTag) : collect_(true) {}
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  // The buffer itself, to append to; call Spill after appending.
  std::string& Buffer() { return buffer_; }
  void Spill() {
    if (!collect_ && buffer_.size() >= kFlushBytes) Flush();
  }
  void Append(std::string_view text) {
    buffer_ += text;
    Spill();
  }
  // Writes and flushes what the buffer holds.
  void Flush();

 private:
  std::string buffer_;
  bool collect_ = false;
};

// Writes `text` to stdout in one piece and flushes it.
void WriteOut(std::string_view text);

// Flushes stdout once a command is done, for what was printed another way
// than WriteOut (std::cout, printf): returns `status` when every byte went
// out, else says why on stderr and returns kExitFailure (kExitOutputClosed,
// quietly, for a closed pipe). `last` is written first.
int FinishOutput(int status, std::string_view last = {});

}  // namespace orvel
