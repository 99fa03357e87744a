// Runs a program as a child process for a test: with a chosen environment
// and standard input, its stdout and stderr captured, either to completion
// (RunProcess) or in the background while the test reads its output as it
// comes (RunningProcess).
//
// Ownership: a RunningProcess owns its child and pipe ends; destroying it
// kills (SIGKILL) and reaps a child still running. Not copyable.
// Threads: the thread that started it. Failure: the constructor throws
// std::system_error when the pipes or the child cannot be made.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct ProcessResult {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::string> args;           // without the program
  std::map<std::string, std::string> env;  // the whole environment
  std::optional<std::string> input;        // fed to stdin, else /dev/null
  int stdinFd = -1;                        // when >= 0: the child's stdin (e.g. a pty)
  int stderrFd = -1;                       // when >= 0: the child's stderr instead of a pipe
};

// The test process's own environment, to pass on with additions.
std::map<std::string, std::string> InheritedEnvironment();

class RunningProcess {
 public:
  RunningProcess(const std::string& program, const ProcessOptions& options);
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  // Reads output until `text` appears in stderr (or stdout, with
  // `inStdout`); false when the timeout passed or the process ended first.
  bool WaitForText(const std::string& text, std::chrono::milliseconds timeout, bool inStdout);
  // The next line of stdout not yet returned, without its '\n'; nullopt
  // when stdout ended or `timeout` passed first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Reads lines until one equals `line`; false at the end or timeout.
  bool WaitForLine(std::string_view line, std::chrono::milliseconds timeout);
  void Signal(int signal);
  // Reads everything and reaps the child; kills it after `timeout`.
  ProcessResult Wait(std::chrono::milliseconds timeout);

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  // Reads what is available within `wait`; false once both pipes are closed.
  bool Pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t lineStart_ = 0;  // of the first stdout line ReadLine has not returned
  bool reaped_ = false;
};

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options,
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace test_support
