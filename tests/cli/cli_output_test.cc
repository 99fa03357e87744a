// orvel's output as a user meets it: a full disk or a closed pipe on the
// other end of stdout, row counts, text aligned as a terminal shows it, nulls
// that no text can pass for, and a version that names what orvel is built on.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

struct Outcome {
  int exitStatus = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string err;
};

class OrvelOutput : public OrvelCli {
 protected:
  // Runs orvel with `stdoutFd` as its stdout, SIGPIPE ignored when
  // `ignorePipeSignal` (as a parent may leave it).
  Outcome RunTo(std::vector<std::string> args, int stdoutFd, bool ignorePipeSignal = false) {
    args.insert(args.begin(), OrvelBinary());
    std::vector<std::string> env;
    for (const auto& [name, value] : Env()) env.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int errPipe[2];
    if (::pipe(errPipe) != 0) ADD_FAILURE() << std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::signal(SIGPIPE, ignorePipeSignal ? SIG_IGN : SIG_DFL);
      ::dup2(stdoutFd, STDOUT_FILENO);
      ::dup2(errPipe[1], STDERR_FILENO);
      ::close(errPipe[0]);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(errPipe[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) {
      outcome.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
  }

  void SetUp() override {
    OrvelCli::SetUp();
    const auto csv = WriteFile("v.csv",
                               "ID,DT,VAL,STATE\n101,2024-03-01T00:00:00,1.5,0\n"
                               "101,2024-03-01T00:01:00,2.5,0\n");
    Ok({"write", csv.string()});
    Ok({"write", WriteFile("c.csv", "ID,TEXT\n1,P101\n").string(), "--rows", "--table", "T_CALC"});
  }

  // Every command that prints, in each format it has (with the fixture's
  // database where it takes one).
  std::vector<std::vector<std::string>> PrintingCommands() const {
    std::vector<std::vector<std::string>> commands;
    for (const char* format : {"table", "csv", "json"}) {
      commands.push_back({"sql", "SELECT ID, VAL FROM ARCH", "--format", format});
      commands.push_back({"read", "101", "--at", "2024-03-01T00:05", "--format", format});
      commands.push_back(
          {"range", "101", "--from", "2024-03-01", "--to", "2024-03-02", "--format", format});
      commands.push_back({"range", "101", "--from", "2024-03-01", "--to", "2024-03-02", "--all",
                          "--format", format});
      commands.push_back({"user", "list", "--format", format});
    }
    commands.push_back({"sql", "CREATE TABLE IF NOT EXISTS T (X INTEGER)"});
    commands.push_back({"calc", "0"});
    commands.push_back({"write", (dir_ / "v.csv").string()});
    for (auto& command : commands) {
      command.push_back("--db");
      command.push_back(db_.string());
    }
    commands.push_back({"--version"});
    commands.push_back({"help", "range"});
    commands.push_back({"range", "--help"});
    return commands;
  }
};

std::string Shown(const std::vector<std::string>& args) {
  std::string shown = "orvel";
  for (const auto& a : args) shown += " " + a;
  return shown;
}

TEST_F(OrvelOutput, OutputThatCannotBeWrittenIsAFailureWithItsReason) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << std::strerror(errno);
  for (const auto& args : PrintingCommands()) {
    SCOPED_TRACE(Shown(args));
    const Outcome outcome = RunTo(args, full);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, "orvel: cannot write standard output: no space left on device\n");
  }
  ::close(full);
}

TEST_F(OrvelOutput, AClosedPipeStopsOrvelQuietly) {
  for (const auto& args : PrintingCommands()) {
    for (bool ignored : {false, true}) {
      SCOPED_TRACE(Shown(args) + (ignored ? " (SIGPIPE ignored)" : " (SIGPIPE as it comes)"));
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      ::close(fds[0]);  // the reader is gone before orvel writes
      const Outcome outcome = RunTo(args, fds[1], ignored);
      ::close(fds[1]);
      EXPECT_EQ(outcome.err, "");
      if (ignored) {
        EXPECT_EQ(outcome.exitStatus, 141);
      } else {
        EXPECT_EQ(outcome.signal, SIGPIPE);
      }
    }
  }
}

TEST_F(OrvelOutput, RowCountsGroupThousandsAndNothingElse) {
  const struct {
    int rows;
    const char* footer;
  } cases[] = {{1, "(1 row)"},
               {99, "(99 rows)"},
               {100, "(100 rows)"},
               {999, "(999 rows)"},
               {1000, "(1,000 rows)"},
               {12345, "(12,345 rows)"},
               {100000, "(100,000 rows)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string out =
        Ok({"sql", "WITH RECURSIVE N(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM N WHERE X < " +
                       std::to_string(c.rows) + ") SELECT X FROM N"});
    const auto lines = Lines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.footer);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.rows) + 3);
  }
}

}  // namespace
}  // namespace orvel_test
