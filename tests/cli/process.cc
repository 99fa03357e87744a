/*
 * Starts a program with posix_spawn and collects its stdout and stderr through pipes, so that a
 * test can watch, signal and wait for it. The constructor spawns the child and keeps the read
 * ends; Pump moves arriving bytes into out_ and err_ and sets a descriptor to -1 when its stream
 * ends. WaitForText and Wait both read through Pump, so output seen while waiting for a text is
 * still in the final result. Wait reaps the child, and the destructor kills and reaps one that was
 * never waited for.
 */
#include "tests/cli/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace orvel_test {
namespace {

// Reads errno, so it has to run before another call changes it. posix_spawn returns its error
// instead, which is why the constructor copies rc into errno first.
void ThrowErrno(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

RunningProcess::RunningProcess(const std::string& program, const ProcessOptions& options) {
  int out[2], err[2], in[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of every spawned program; the child gets only the
  // copies made by dup2. A write end leaked into another child would hold the pipe open and delay
  // its end.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) ThrowErrno("pipe");
  if (options.input && ::pipe2(in, O_CLOEXEC) != 0) ThrowErrno("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0);
  } else if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    // The child reads end of file at once instead of sharing the test runner's stdin.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // With a stderrFd nothing writes to the err pipe, so it ends at once and err_ stays empty.
  posix_spawn_file_actions_adddup2(&actions, options.stderrFd >= 0 ? options.stderrFd : err[1], 2);
  // A new session: the child has no controlling terminal unless a test
  // hands it a pty, so "stdin is a terminal" is never an accident.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with no signal blocked, whatever the test runner blocks, so Signal can reach
  // it.
  posix_spawnattr_setsigmask(&attributes, &none);

  std::vector<std::string> argStrings;
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers refer into argStrings, so they are taken only after it is complete; growing it
  // later could move the strings. The environment below follows the same order.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  // The child sees exactly these variables and inherits none from the test runner.
  for (const auto& [key, value] : options.env) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc =
      ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (options.input) ::close(in[0]);
  if (rc != 0) {
    errno = rc;
    ThrowErrno("posix_spawn");
  }
  // The parent's write ends are closed by now, so a read returns 0 once the child side has closed
  // its copies.
  outFd_ = out[0];
  errFd_ = err[0];
  if (options.input) {
    // Small inputs only: the pipe buffer takes them at once.
    const std::string& text = *options.input;
    if (::write(in[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ThrowErrno("write");
    }
    ::close(in[1]);
  }
}

RunningProcess::~RunningProcess() {
  // A pid of 0 or -1 would make kill address a whole group of processes, hence the check.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool RunningProcess::Pump(std::chrono::milliseconds wait) {
  pollfd fds[2];
  int count = 0;
  if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
  if (count == 0) return false;
  const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
  // A timeout or an interrupted poll still returns true; false means that both streams have ended.
  if (ready <= 0) return true;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    std::string& sink = fds[i].fd == outFd_ ? out_ : err_;
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
      ::close(fd);
      fd = -1;
    }
  }
  return true;
}

bool RunningProcess::WaitForText(const std::string& text, std::chrono::milliseconds timeout,
                                 bool inStdout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search covers everything received so far, so a text that arrived before this call counts
    // too.
    const std::string& haystack = inStdout ? out_ : err_;
    if (haystack.find(text) != std::string::npos) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    if (!Pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now))) {
      return (inStdout ? out_ : err_).find(text) != std::string::npos;
    }
  }
}

void RunningProcess::Signal(int signal) { ::kill(pid_, signal); }

ProcessResult RunningProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  // Both pipes are drained before the child is reaped, since a child blocked on a full pipe would
  // never exit. The slices of 100 ms let the deadline be noticed while the child is silent.
  while (outFd_ >= 0 || errFd_ >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline && !killed) {
      ::kill(pid_, SIGKILL);
      killed = true;
    }
    Pump(std::chrono::milliseconds(100));
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  ProcessResult result;
  result.out = out_;
  result.err = err_;
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed at the deadline shows up here with SIGKILL, not with an exit status.
    result.signal = WTERMSIG(status);
  }
  return result;
}

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options,
                         std::chrono::milliseconds timeout) {
  RunningProcess process(program, options);
  return process.Wait(timeout);
}

}  // namespace orvel_test
