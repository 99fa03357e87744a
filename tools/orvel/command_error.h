// The failures that end an orvel command, each with its exit status.
//
// Every command reports a failure by throwing CommandError with one line of
// text; main prints "orvel: <text>" on stderr and exits with Status().
// Intentionally copyable.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel {

inline constexpr int kExitOk = 0;
// The operation failed: the engine reported an error, the login failed, a
// file was malformed, a check of the demo did not hold.
inline constexpr int kExitFailure = 1;
// The command line itself was wrong.
inline constexpr int kExitUsage = 2;
// The connection was lost after the block's commit was sent: the block may
// or may not be stored (the engine's "the outcome of the commit is unknown").
inline constexpr int kExitCommitUnknown = 3;
// Stopped by Ctrl-C (SIGINT), as shells count it: 128 + 2.
inline constexpr int kExitInterrupted = 130;

// Each status orvel ends with has its line in kExitStatuses (manual.cc),
// from which the help and orvel(1) list them.

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message, int status = kExitFailure)
      : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

// A bad argument or option value.
class UsageError : public CommandError {
 public:
  explicit UsageError(const std::string& message) : CommandError(message, kExitUsage) {}
};

// Several failures at once, each one line (the first bad lines of a CSV
// file, then how many more): main prints "orvel: <line>" for each.
class CommandErrors : public CommandError {
 public:
  explicit CommandErrors(std::vector<std::string> lines, int status = kExitFailure)
      : CommandError(lines.empty() ? std::string() : lines.front(), status),
        lines_(std::move(lines)) {}
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// The one wording of every file error: "cannot <verb> <file>: <reason>",
// the reason being the system's text for `errnum` or a text of orvel's own.
std::string CannotText(std::string_view verb, const std::filesystem::path& file, int errnum);
std::string CannotText(std::string_view verb, const std::filesystem::path& file,
                       std::string_view reason);

}  // namespace orvel
