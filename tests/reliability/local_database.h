// What the reliability tests share: a fresh local-engine database in a
// temporary folder with one user of each role, clients connected to it, a
// direct read-only look at the file through SQLite, and child processes with
// a line-based stdout.
//
// Threads: a LocalDatabase is made and dropped by the test's thread; its
// const members may be called from any thread. A ChildProcess belongs to
// the thread that started it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/client/orvel_net.h"

namespace reliability {

// UTF-8 to the library's UTF-16 and back (the tests run in the C locale,
// whose code page counts as UTF-8).
std::u16string U(std::string_view utf8);
std::string Narrow(std::u16string_view text);

struct Credentials {
  std::string user;
  std::string password;
};

class LocalDatabase {
 public:
  // Creates the database with users admin, writer and reader, whose
  // passwords are made unique to this database (see Password).
  LocalDatabase();
  ~LocalDatabase();
  LocalDatabase(const LocalDatabase&) = delete;
  LocalDatabase& operator=(const LocalDatabase&) = delete;

  const std::filesystem::path& File() const { return file_; }
  const std::filesystem::path& Folder() const { return folder_; }
  // The password of "admin", "writer" or "reader".
  std::string Password(std::string_view user) const;

  // A client whose CreateSession ran for `user` with its password; null and
  // a test failure when the session did not open.
  std::unique_ptr<ORVELNetLib::ORVELNet> Connect(std::string_view user) const;
  // A client after CreateSession with exactly these settings (unset when
  // nullopt); `opened` tells whether it succeeded.
  std::unique_ptr<ORVELNetLib::ORVELNet> TryConnect(const std::optional<std::string>& user,
                                                    const std::optional<std::string>& password,
                                                    bool& opened) const;

  // Through a read-only SQLite connection of its own, beside the engine.
  std::string IntegrityCheck() const;
  // The first column of the first row of `sql`, as text ("" for none).
  std::string Scalar(const std::string& sql) const;
  // Every row of `sql`, columns joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::string secret_;
};

// A child process whose stdout the test reads line by line. Killed (SIGKILL)
// and reaped on destruction if it still runs.
class ChildProcess {
 public:
  // Starts `program` with `args`; `environment` entries ("NAME=value") are
  // added to the test's own environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of the child's stdout, or nullopt at its end or when
  // `timeout` passed first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits until a line equal to `line` arrives; false at the end or timeout.
  bool WaitForLine(std::string_view line, std::chrono::milliseconds timeout);
  void Kill();
  // Waits for the child to end; its exit status, or 128 + signal.
  int Wait();

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

// The reliability helper program (tests/reliability/reliability_helper.cc).
std::string HelperProgram();

}  // namespace reliability
