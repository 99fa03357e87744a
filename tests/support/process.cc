/*
 * Spawns a child with pipes on its output and gathers what it writes in two growing strings. The
 * constructor wires the descriptors and keeps the read ends; Pump alone reads them, and the
 * waiting methods call it in a loop against a steady-clock deadline, searching the gathered text
 * between calls. Output therefore moves only while one of those methods runs. Wait drains both
 * pipes before it reaps the child, after which Signal and the destructor leave the pid alone.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

extern char** environ;

namespace test_support {
namespace {

// Takes the error as an argument because posix_spawn returns its code, while pipe2 and write leave
// theirs in errno.
[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Both ends of a pipe, closed on every path unless released.
class Pipe {
 public:
  Pipe() {
    // Close-on-exec keeps these descriptors out of the child; the copies dup2 makes on 0, 1 and 2
    // lack the flag and survive. Otherwise the child would hold a write end of its own stdin pipe
    // and never see its end.
    if (::pipe2(fds_, O_CLOEXEC) != 0) ThrowErrno(errno, "pipe2");
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int Read() const { return fds_[0]; }
  int Write() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }
  int ReleaseRead() { return std::exchange(fds_[0], -1); }

 private:
  // Resets the caller's descriptor to -1, so a second close does nothing and cannot hit a reused
  // number.
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// posix_spawn's file actions and attributes, destroyed on every path.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

std::map<std::string, std::string> InheritedEnvironment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    // Splits at the first '=' only: "A=b=c" gives A the value "b=c". An entry without '=' is left
    // out.
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return env;
}

RunningProcess::RunningProcess(const std::string& program, const ProcessOptions& options) {
  Pipe out, err;
  std::optional<Pipe> in;
  if (options.input) in.emplace();

  SpawnSetup setup;
  if (options.stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, options.stdinFd, 0);
  } else if (in) {
    posix_spawn_file_actions_adddup2(&setup.actions, in->Read(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out.Write(), 1);
  // With stderrFd set, nothing writes to the err pipe, so it ends at once and the gathered stderr
  // stays empty.
  posix_spawn_file_actions_adddup2(&setup.actions,
                                   options.stderrFd >= 0 ? options.stderrFd : err.Write(), 2);
  // A new session: the child has no controlling terminal unless a test
  // hands it a pty, so "stdin is a terminal" is never an accident.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  // An empty mask, so signals blocked in the spawning thread are not blocked in the child.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);

  std::vector<std::string> argStrings;
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  // The pointers refer into argStrings, which must be complete by now: growing it could move the
  // strings. The same holds for envStrings below.
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : options.env) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = ::posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attributes,
                               argv.data(), envp.data());
  if (rc != 0) ThrowErrno(rc, "posix_spawn " + program);
  // While the parent held a write end, the read end would never report its end and Wait would keep
  // looping.
  out.CloseWrite();
  err.CloseWrite();
  outFd_ = out.ReleaseRead();
  errFd_ = err.ReleaseRead();
  if (in) {
    in->CloseRead();
    // Small inputs only: the pipe buffer takes them at once.
    const std::string& text = *options.input;
    if (::write(in->Write(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ThrowErrno(errno, "write to the child's stdin");
    }
  }
}

RunningProcess::~RunningProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaping after the kill leaves no zombie; a signal that interrupts the wait only repeats it.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

// One poll and at most one read per pipe. A timeout or an interrupted poll also returns true, so
// callers must check their own deadline.
bool RunningProcess::Pump(std::chrono::milliseconds wait) {
  pollfd fds[2];
  int count = 0;
  if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
  if (count == 0) return false;
  const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
  if (ready <= 0) return true;
  for (int i = 0; i < count; ++i) {
    // Any event leads to a read, not just POLLIN: a hang-up without data shows as a read of 0,
    // which closes the pipe.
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

// Searches all output since the start, including lines ReadLine has returned, so text that came
// before the call matches at once.
bool RunningProcess::WaitForText(const std::string& text, std::chrono::milliseconds timeout,
                                 bool inStdout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string& haystack = inStdout ? out_ : err_;
    if (haystack.find(text) != std::string::npos) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    if (!Pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now))) {
      return (inStdout ? out_ : err_).find(text) != std::string::npos;
    }
  }
}

std::optional<std::string> RunningProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // With "ab\ncd\n" gathered and lineStart_ 0, end is 2: "ab" is returned and lineStart_ becomes
    // 3. The text itself stays in out_.
    if (const std::size_t end = out_.find('\n', lineStart_); end != std::string::npos) {
      std::string line = out_.substr(lineStart_, end - lineStart_);
      lineStart_ = end + 1;
      return line;
    }
    const auto now = std::chrono::steady_clock::now();
    // Tests outFd_ rather than Pump's result, since stderr may still be open after stdout has
    // ended. A last piece without '\n' is not returned.
    if (now >= deadline || outFd_ < 0) return std::nullopt;
    Pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }
}

bool RunningProcess::WaitForLine(std::string_view line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // May be negative by now; ReadLine still hands out lines already gathered before it looks at
    // the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const std::optional<std::string> next = ReadLine(left);
    if (!next) return false;
    if (*next == line) return true;
  }
}

void RunningProcess::Signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

ProcessResult RunningProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  // Reads before reaping, since a child blocked on a full pipe would never exit. The 100 ms slices
  // let the deadline be noticed: a silent child with a 250 ms timeout is killed at about 300 ms.
  while (outFd_ >= 0 || errFd_ >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline && !killed) {
      ::kill(pid_, SIGKILL);
      killed = true;
    }
    Pump(std::chrono::milliseconds(100));
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The system may reuse the pid from here on, so it must not be signalled again.
  reaped_ = true;
  ProcessResult result;
  result.out = out_;
  result.err = err_;
  // Exit code 3 gives exitStatus 3 and signal 0; a SIGKILL leaves exitStatus at -1 and sets signal
  // to 9.
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options,
                         std::chrono::milliseconds timeout) {
  RunningProcess process(program, options);
  return process.Wait(timeout);
}

}  // namespace test_support
