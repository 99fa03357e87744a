#include "tools/orvel/password.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tools/orvel/command_error.h"

namespace orvel {
namespace {

// The terminal mode to restore if a signal ends the program mid-prompt.
struct termios savedMode;
volatile std::sig_atomic_t modeSaved = 0;

extern "C" void RestoreTerminalAndExit(int signal) {
  if (modeSaved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedMode);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Turns echo off for its lifetime and restores the terminal on every path,
// a signal included.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &savedMode) != 0) {
      throw CommandError(std::string("cannot read the terminal mode: ") + std::strerror(errno));
    }
    modeSaved = 1;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      previous_[count_++] = {s, std::signal(s, RestoreTerminalAndExit)};
    }
    struct termios quiet = savedMode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedMode);
    modeSaved = 0;
    for (int i = 0; i < count_; ++i) std::signal(previous_[i].signal, previous_[i].handler);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct Saved {
    int signal;
    void (*handler)(int);
  };
  Saved previous_[4]{};
  int count_ = 0;
};

Secret ReadLineFromTerminal(std::string_view prompt) {
  // Echo goes off before the prompt shows, so nothing typed after it echoes.
  EchoOff echoOff;
  std::fprintf(stderr, "%.*s", static_cast<int>(prompt.size()), prompt.data());
  std::fflush(stderr);
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Secret(std::move(line));
}

// A password goes to the engine as a NUL-terminated text: a NUL inside would
// cut it there, so it is refused where it enters.
void CheckPassword(const Secret& secret, const std::string& from) {
  if (secret.Value().empty()) throw CommandError("the password " + from + " is empty");
  if (secret.Value().find('\0') != std::string::npos) {
    throw CommandError("the password " + from +
                       " holds a NUL byte, which a password cannot carry to the engine");
  }
}

Secret ReadPrompted(std::string_view prompt, bool confirm) {
  Secret first = ReadLineFromTerminal(prompt);
  CheckPassword(first, "entered");
  if (confirm) {
    Secret second = ReadLineFromTerminal("Repeat the password: ");
    if (second.Value() != first.Value()) throw CommandError("the two passwords differ");
  }
  return first;
}

Secret ReadFromFile(const std::filesystem::path& file, const std::string& option) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CommandError(CannotText("read", file, errno));
  // As psql warns about its password file.
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    std::fprintf(stderr,
                 "orvel: warning: the password file %s (%s) has group or world access; "
                 "permissions should be u=rw (0600) or less\n",
                 file.c_str(), option.c_str());
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  Secret secret(std::move(line));
  CheckPassword(secret, "in " + file.string() + " (its first line)");
  return secret;
}

}  // namespace

// Moving a short string copies its bytes and leaves them behind, so every
// hand-over copies and then wipes the source.
Secret::Secret(std::string&& value) : value_(value) {
  ::explicit_bzero(value.data(), value.size());
  value.clear();
}

Secret::~Secret() { Wipe(); }

Secret::Secret(Secret&& other) noexcept : value_(other.value_) { other.Wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    value_ = other.value_;
    other.Wipe();
  }
  return *this;
}

void Secret::Wipe() noexcept {
  ::explicit_bzero(value_.data(), value_.size());
  value_.clear();
}

Secret ReadPassword(const PasswordSource& source, std::string_view prompt, bool confirm) {
  if (source.file) return ReadFromFile(*source.file, source.fileOption);
  if (const char* value = std::getenv(source.envName); value != nullptr) {
    Secret secret{std::string(value)};
    CheckPassword(secret, std::string("in ") + source.envName);
    return secret;
  }
  if (::isatty(STDIN_FILENO) != 1) {
    throw CommandError(std::string("no password given: set ") + source.envName + ", pass " +
                       source.fileOption + " FILE, or run on a terminal to be asked");
  }
  return ReadPrompted(prompt, confirm);
}

}  // namespace orvel
