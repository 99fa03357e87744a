/*
 * Gives each test a temporary folder with a freshly initialised database, runs the orvel binary
 * against it and removes the folder afterwards. Every run goes through the Orvel overload that
 * takes options, which adds the database and checks the output for passwords. SetUp must set dir_
 * and db_ before its first run, because Env and Orvel read them. Orvel leaves the exit status to
 * its caller, while Ok expects 0.
 */
#include "tests/cli/cli_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvel_test {

const std::string& OrvelBinary() {
  static const std::string path = ORVEL_BINARY;
  return path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line: "a\nb\n" gives two lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void OrvelCli::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-cli-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  db_ = dir_ / "test.db";
  const auto init = Orvel({"init"});
  ASSERT_EQ(init.exitStatus, 0) << init.err;
}

void OrvelCli::TearDown() {
  // With an error_code, remove_all reports a failure there instead of throwing out of TearDown.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::map<std::string, std::string> OrvelCli::Env() const {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},      {"TZ", tz_},
      {"ZELMDE_LOCAL_PWHASH", "min"}, {"ORVEL_PASSWORD", kPassword},
      {"TMPDIR", dir_.string()},
  };
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
  if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env["UBSAN_OPTIONS"] = ubsan;
  if (const char* tsan = std::getenv("TSAN_OPTIONS")) env["TSAN_OPTIONS"] = tsan;
  return env;
}

ProcessResult OrvelCli::Orvel(std::vector<std::string> args, bool withDb) {
  ProcessOptions options;
  options.env = Env();
  return Orvel(std::move(args), options, withDb);
}

ProcessResult OrvelCli::Orvel(std::vector<std::string> args, const ProcessOptions& given,
                              bool withDb) {
  ProcessOptions options = given;
  // Any args in `given` are replaced; only its other settings count.
  options.args = std::move(args);
  if (withDb) {
    options.args.push_back("--db");
    options.args.push_back(db_.string());
  }
  ProcessResult result = RunProcess(OrvelBinary(), options);
  for (const char* secret : {kPassword, kOtherPassword}) {
    EXPECT_EQ(result.out.find(secret), std::string::npos) << "stdout shows a password";
    EXPECT_EQ(result.err.find(secret), std::string::npos) << "stderr shows a password";
  }
  return result;
}

std::string OrvelCli::Ok(std::vector<std::string> args) {
  std::string shown;
  // Built before args is moved from, for the failure message.
  for (const auto& a : args) shown += " " + a;
  const ProcessResult result = Orvel(std::move(args));
  EXPECT_EQ(result.exitStatus, 0) << "orvel" << shown << "\nstderr: " << result.err;
  return result.out;
}

std::filesystem::path OrvelCli::WriteFile(const std::string& name, const std::string& content) {
  const std::filesystem::path path = dir_ / name;
  {
    // The inner scope closes the stream, so the content is written out before the path is
    // returned.
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  // As a careful user keeps them (orvel warns about password files others can read).
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return path;
}

int OrvelCli::CountRows(const std::string& table) {
  const std::string out = Ok({"sql", "SELECT COUNT(*) AS N FROM " + table, "--format", "csv"});
  const auto lines = Lines(out);
  // A header and one count make two lines; anything else gives -1, which no real count equals.
  // `table` is pasted after FROM, so it may carry a WHERE clause.
  if (lines.size() != 2) return -1;
  return std::stoi(lines[1]);
}

}  // namespace orvel_test
