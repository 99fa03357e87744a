// Reading passwords: from a file (--password-file), from an environment
// variable, or from a prompt on the terminal with echo off. A password is
// never taken from the command line, and orvel never prints one.
//
// Threads: the main thread only (the prompt changes the terminal's mode and
// installs signal handlers for the time it waits).
// Failure: CommandError when no source gives a password (no file, no
// variable, and stdin is not a terminal), when the file cannot be read or is
// empty, or when two prompted entries differ.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// A secret text that is wiped from memory when it goes (as far as the
// program holds it: the library keeps its own copy for the session).
// Movable, not copyable.
class Secret {
 public:
  Secret() = default;
  // Takes the bytes and wipes `value`.
  explicit Secret(std::string&& value);
  ~Secret();
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  const std::string& Value() const { return value_; }

 private:
  void Wipe() noexcept;
  std::string value_;
};

// Where one password comes from, in this order: `file` when given, else the
// environment variable `envName` when set, else a prompt reading `prompt` on
// stderr (twice when `confirm`, for a new password).
struct PasswordSource {
  std::optional<std::filesystem::path> file;
  const char* envName = "ORVEL_PASSWORD";
  std::string fileOption = "--password-file";
};

Secret ReadPassword(const PasswordSource& source, std::string_view prompt, bool confirm);

}  // namespace orvel
