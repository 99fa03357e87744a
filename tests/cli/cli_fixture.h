// A fixture for driving the orvel binary as a user would: a temporary folder
// with a database made by `orvel init`, and helpers that run orvel with a
// controlled environment and check that no output ever shows the password.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace orvel_test {

using test_support::ProcessOptions;
using test_support::ProcessResult;
using test_support::RunningProcess;
using test_support::RunProcess;

inline constexpr char kPassword[] = "Plaintext-Secret-8f3e21";
inline constexpr char kOtherPassword[] = "Other-Plaintext-5c9b07";

class OrvelCli : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The environment orvel runs with: a fixed zone, cheap password hashing,
  // the admin's password in ORVEL_PASSWORD.
  std::map<std::string, std::string> Env() const;

  // Runs orvel with `args`, then "--db" and the fixture's database when
  // `withDb`. Checks that neither password appears in what it printed.
  ProcessResult Orvel(std::vector<std::string> args, bool withDb = true);
  ProcessResult Orvel(std::vector<std::string> args, const ProcessOptions& options,
                      bool withDb = true);
  // Like Orvel, and expects exit status 0.
  std::string Ok(std::vector<std::string> args);

  // Writes `content` to a file in the temporary folder; returns its path.
  std::filesystem::path WriteFile(const std::string& name, const std::string& content);
  // The number of rows of `table`, asked through orvel sql.
  int CountRows(const std::string& table);

  std::filesystem::path dir_;
  std::filesystem::path db_;
  std::string tz_ = "UTC";
};

// orvel's path, from the build.
const std::string& OrvelBinary();

// Lines of `text`.
std::vector<std::string> Lines(const std::string& text);

}  // namespace orvel_test
