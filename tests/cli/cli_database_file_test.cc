// What orvel says about a database file it cannot use: each fault in its own
// words (the engine's), as one line, promptly, and never a refused login for
// what is wrong with the file.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

// Long enough for a cold start on a loaded machine; a blocked open never ends.
constexpr auto kPrompt = std::chrono::seconds(30);

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DatabaseFile : public OrvelCli {
 protected:
  ProcessResult Run(std::vector<std::string> args, const std::filesystem::path& db) {
    ProcessOptions options;
    options.env = Env();
    options.args = std::move(args);
    options.args.push_back("--db");
    options.args.push_back(db.string());
    return RunProcess(OrvelBinary(), options, kPrompt);
  }

  void ExpectError(const ProcessResult& result, const std::string& says) {
    EXPECT_EQ(result.signal, 0) << "orvel did not end by itself";
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    EXPECT_EQ(result.err.rfind("orvel: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
};

TEST_F(DatabaseFile, EachFaultIsNamedWithoutBlocking) {
  const std::filesystem::path fifo = dir_ / "fifo.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::filesystem::path link = dir_ / "link.db";
  std::filesystem::create_symlink(fifo, link);
  const std::string whole = FileBytes(db_);
  ASSERT_GT(whole.size(), 8192u);
  const auto noHeader = WriteFile("text.db", "just text, no database\n");
  const auto truncated = WriteFile("truncated.db", whole.substr(0, whole.size() / 2));
  std::string garbled = whole;
  // The header and the first page kept, every other page garbled.
  for (std::size_t i = 4096; i < garbled.size(); ++i) garbled[i] = static_cast<char>(i * 131);
  const auto damaged = WriteFile("garbled.db", garbled);

  struct Case {
    std::filesystem::path db;
    std::string says;
  };
  const Case cases[] = {
      {fifo, "cannot open database " + fifo.string() + ": not a regular file"},
      {link, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {noHeader, "cannot open database " + noHeader.string() +
                     ": not a database or damaged (no SQLite header)"},
      {truncated, "cannot open database " + truncated.string() +
                      ": not a database or damaged (shorter than its pages)"},
      // Found damaged while logging in.
      {damaged, "login to " + damaged.string() + " as admin failed: not a database or damaged ("},
  };
  for (const Case& c : cases) {
    // A command that logs in, and one that goes to the engine's admin side.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"sql", "SELECT 1"}, std::vector<std::string>{"user", "list"}}) {
      SCOPED_TRACE(args[0] + " on " + c.db.string());
      const ProcessResult result = Run(args, c.db);
      ExpectError(result, c.says);
      EXPECT_EQ(result.err.find("password"), std::string::npos) << result.err;
    }
  }
  // A FIFO that a writer holds open is still refused, and not read from.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  ExpectError(Run({"sql", "SELECT 1"}, fifo), "not a regular file");
  ::close(writer);
}

TEST_F(DatabaseFile, ARefusedLoginStillReadsAsOne) {
  ProcessOptions options;
  options.env = Env();
  options.env["ORVEL_PASSWORD"] = kOtherPassword;
  options.args = {"sql", "SELECT 1", "--db", db_.string()};
  ExpectError(RunProcess(OrvelBinary(), options, kPrompt),
              "login to " + db_.string() + " as admin failed: wrong user name or password");
}

// A full disk needs a small file system of its own (a tmpfs, which root can
// mount).
TEST_F(DatabaseFile, AFullDiskIsReportedAsFull) {
  const std::filesystem::path mountPoint = dir_ / "small";
  std::filesystem::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  }
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  const std::filesystem::path db = mountPoint / "full.db";
  ASSERT_EQ(Run({"init"}, db).exitStatus, 0);
  {
    std::ofstream filler(mountPoint / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  ExpectError(Run({"sql", "SELECT 1"}, db), "the disk is full");
  std::filesystem::remove(mountPoint / "filler");
  EXPECT_EQ(Run({"sql", "SELECT 1"}, db).exitStatus, 0);
}

}  // namespace
}  // namespace orvel_test
