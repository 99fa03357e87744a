// The failures that end an orvel command, each with its exit status.
//
// Every command reports a failure by throwing CommandError with one line of
// text; main prints "orvel: <text>" on stderr and exits with Status().
// Intentionally copyable.
#pragma once

#include <stdexcept>
#include <string>

namespace orvel {

inline constexpr int kExitOk = 0;
// The operation failed: the engine reported an error, the login failed, a
// file was malformed, a check of the demo did not hold.
inline constexpr int kExitFailure = 1;
// The command line itself was wrong.
inline constexpr int kExitUsage = 2;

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

}  // namespace orvel
