/*
 * Gives the reliability tests a throwaway database in a temporary folder, a separate SQLite view
 * of its contents, and child processes read through a pipe. LocalDatabase creates the file and its
 * users once and then hands out engine clients, while its SQL helpers all go through Rows, which
 * opens a DirectConnection for each call. In ChildProcess, ReadLine moves bytes from the pipe into
 * pending_ and cuts lines from there. Once status_ is set the child has been waited for, and Kill
 * and Wait leave its pid alone.
 */
#include "tests/reliability/local_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include "orvelnet/text/ansi.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"

extern char** environ;

namespace reliability {

std::u16string U(std::string_view utf8) {
  return ORVELNetLib::CodePage::Named("UTF-8").Decode(utf8);
}

std::string Narrow(std::u16string_view text) {
  return ORVELNetLib::CodePage::Named("UTF-8").Encode(text);
}

// ---- LocalDatabase ------------------------------------------------------------

LocalDatabase::LocalDatabase() {
  // mkdtemp writes the chosen name over the X's, so it needs a writable string, which afterwards
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "orvelnet-rel-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category());
  folder_ = pattern;
  file_ = folder_ / "reliability.db";
  std::random_device random;
  // Two 32-bit values of eight hex digits each take 16 characters, and the 17th holds the
  // terminating NUL.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%08x%08x", random(), random());
  secret_ = hex;
  zelmde_engine::CreateDatabase(file_, "admin", Password("admin"));
  zelmde_engine::AddUser(file_, "writer", Password("writer"), zelmde_engine::Role::Writer);
  zelmde_engine::AddUser(file_, "reader", Password("reader"), zelmde_engine::Role::Reader);
}

LocalDatabase::~LocalDatabase() {
  // With an error code, a failed removal is not thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string LocalDatabase::Password(std::string_view user) const {
  return std::string(user) + "-Pw-" + secret_;
}

// The client comes back even when no session opened, so that a test can look at its state.
std::unique_ptr<ORVELNetLib::ORVELNet> LocalDatabase::TryConnect(
    const std::optional<std::string>& user, const std::optional<std::string>& password,
    bool& opened) const {
  auto client = std::make_unique<ORVELNetLib::ORVELNet>(64);
  client->Host = U(file_.string());
  if (user) client->UserName = U(*user);
  if (password) client->UserPass = U(*password);
  opened = client->CreateSession();
  return client;
}

std::unique_ptr<ORVELNetLib::ORVELNet> LocalDatabase::Connect(std::string_view user) const {
  bool opened = false;
  auto client = TryConnect(std::string(user), Password(user), opened);
  EXPECT_TRUE(opened) << "no session for " << user;
  return opened ? std::move(client) : nullptr;
}

namespace {

// A read-only connection of the test's own; closed on every path.
class DirectConnection {
 public:
  explicit DirectConnection(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // A failed open usually still leaves a handle to close. Its message is copied first, and the
      // close happens here because the destructor does not run when a constructor throws.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(db_, 10000);
  }
  ~DirectConnection() { sqlite3_close(db_); }
  DirectConnection(const DirectConnection&) = delete;
  DirectConnection& operator=(const DirectConnection&) = delete;

  std::vector<std::string> Rows(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i != 0) row += '|';
        // SQL NULL comes as a null pointer and becomes an empty field: 1, NULL, 2 gives "1||2".
        const unsigned char* text = sqlite3_column_text(statement, i);
        if (text != nullptr) row += reinterpret_cast<const char*>(text);
      }
      rows.push_back(std::move(row));
    }
    // The message is copied before sqlite3_finalize and thrown after it, so a failing query leaves
    // no statement open.
    const std::string error = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + error);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

std::string LocalDatabase::IntegrityCheck() const {
  const std::vector<std::string> rows = Rows("PRAGMA integrity_check");
  std::string answer;
  for (const std::string& row : rows) answer += (answer.empty() ? "" : "\n") + row;
  return answer;
}

std::string LocalDatabase::Scalar(const std::string& sql) const {
  const std::vector<std::string> rows = Rows(sql);
  if (rows.empty()) return "";
  // With a single column find gives npos and substr keeps the whole row; "7|abc" gives "7".
  return rows.front().substr(0, rows.front().find('|'));
}

std::vector<std::string> LocalDatabase::Rows(const std::string& sql) const {
  // A connection per call means threads share no SQLite handle, and it closes even when the query
  // throws.
  DirectConnection connection(file_);
  return connection.Rows(sql);
}

// ---- ChildProcess ---------------------------------------------------------------

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves close-on-exec off on the copy, so the child keeps its stdout while the original
  // pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only after the last insert, because growth of argvText would move the
  // strings.
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) envText.emplace_back(*entry);
  envText.insert(envText.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or ReadLine would never see the end of the output after
  // the child exits.
  close(fds[1]);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    close(fds[0]);
    pid_ = -1;
    throw std::system_error(rc, std::generic_category(), "posix_spawn " + program);
  }
  stdout_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    Kill();
    Wait();
  }
  if (stdout_ >= 0) close(stdout_);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines come first, even when the timeout is zero. From "a\nb" this returns "a" and
    // keeps "b" until its newline arrives.
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_ < 0) return std::nullopt;
    pollfd ready{stdout_, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = read(stdout_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(stdout_);
      stdout_ = -1;
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ChildProcess::WaitForLine(std::string_view line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The deadline covers the whole wait, so each line that does not match, and is dropped, leaves
    // less time for the next.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const std::optional<std::string> next = ReadLine(left);
    if (!next) return false;
    if (*next == line) return true;
  }
}

void ChildProcess::Kill() {
  // After the child is reaped its pid may belong to another process, hence the check of status_.
  if (pid_ > 0 && !status_) kill(pid_, SIGKILL);
}

int ChildProcess::Wait() {
  if (status_) return *status_;
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

std::string HelperProgram() { return ORVELNET_RELIABILITY_HELPER; }

}  // namespace reliability
