// orvel's output as a user meets it: a full disk or a closed pipe on the
// other end of stdout, row counts, text aligned as a terminal shows it, nulls
// that no text can pass for, and a version that names what orvel is built on.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "orvelnet/version.h"
#include "tests/cli/cli_fixture.h"
#include "tools/orvel/output.h"

namespace orvel_test {
namespace {

// How a process started by RunTo() ended. It either exits or is killed by a signal, so only one of
// the first two fields is changed from its default.
struct Outcome {
  int exitStatus = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string err;
  long peakKiB = 0;  // the most memory it held at once
};

// Starts orvel with a stdout the test chooses, which the fixture's own helpers do not offer, on a
// database that already holds a few rows to print.
class OrvelOutput : public OrvelCli {
 protected:
  // Runs orvel with `stdoutFd` as its stdout, SIGPIPE ignored when
  // `ignorePipeSignal` (as a parent may leave it).
  Outcome RunTo(std::vector<std::string> args, int stdoutFd, bool ignorePipeSignal = false,
                const std::map<std::string, std::string>& extraEnv = {}) {
    // The path of the program becomes argv[0]. The vector is a copy, so the caller's arguments
    // stay unchanged.
    args.insert(args.begin(), OrvelBinary());
    std::map<std::string, std::string> environment = Env();
    // A name given by the test replaces the fixture's value.
    for (const auto& [name, value] : extraEnv) environment[name] = value;
    std::vector<std::string> env;
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    // These arrays point into the strings of args and env, which therefore must not change or grow
    // until execve has used them. execve finds the end of each array by its null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int errPipe[2];
    // An assertion that returns early is possible only in a void function, so the failure is
    // recorded instead.
    if (::pipe(errPipe) != 0) ADD_FAILURE() << std::strerror(errno);
    // All memory is allocated before the fork, which leaves the child nothing to do but redirect
    // and start. An ignored SIGPIPE stays ignored across execve, and that is how ignorePipeSignal
    // reaches orvel.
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
    // Ends when orvel exits, since the parent has closed its own writing end. Reading comes before
    // waiting: a long error text could otherwise fill the pipe and leave both processes waiting
    // for each other.
    for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) {
      outcome.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(errPipe[0]);
    int status = 0;
    // wait4 reports the usage of this one child. The figure for all children together would be the
    // largest so far and could hide a later, smaller run.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // Linux gives this figure in KiB.
    outcome.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
  }

  // The base set-up runs first, because the folder and the database used here are its work.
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
    // Five commands in three formats make 15, the three below bring it to 18, and the last three,
    // which need no database, to 21.
    for (const char* format : {"table", "csv", "json"}) {
      commands.push_back({"sql", "SELECT ID, VAL FROM ARCH", "--format", format});
      commands.push_back({"read", "101", "--at", "2024-03-01T00:05", "--format", format});
      commands.push_back(
          {"range", "101", "--from", "2024-03-01", "--to", "2024-03-02", "--format", format});
      commands.push_back({"range", "101", "--from", "2024-03-01", "--to", "2024-03-02", "--all",
                          "--format", format});
      commands.push_back({"user", "list", "--format", format});
    }
    // The tests run the whole list more than once on one database, so the command must also
    // succeed when the table is already there.
    commands.push_back({"sql", "CREATE TABLE IF NOT EXISTS T (X INTEGER)"});
    commands.push_back({"calc", "0"});
    // Relies on v.csv from SetUp(), and writes the same two values again.
    commands.push_back({"write", (dir_ / "v.csv").string()});
    // RunTo() passes its arguments on as they are, so the database has to be named here.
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

// The command line as a failure shows it. It is for reading only: words with spaces are not
// quoted.
std::string Shown(const std::vector<std::string>& args) {
  std::string shown = "orvel";
  for (const auto& a : args) shown += " " + a;
  return shown;
}

// The work of a command may succeed and its output still be lost, and that has to count as a
// failure.
TEST_F(OrvelOutput, OutputThatCannotBeWrittenIsAFailureWithItsReason) {
  // Opening /dev/full succeeds and each write to it fails with "no space left", so no disk has to
  // be filled.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << std::strerror(errno);
  for (const auto& args : PrintingCommands()) {
    SCOPED_TRACE(Shown(args));
    const Outcome outcome = RunTo(args, full);
    EXPECT_EQ(outcome.exitStatus, 1);
    // Exactly one line, in every format. Output this short may wait in a buffer until the end, so
    // a failure of the last flush has to be noticed too.
    EXPECT_EQ(outcome.err, "orvel: cannot write standard output: no space left on device\n");
  }
  ::close(full);
}

// A reader such as head may leave early, which is no error worth a message. How orvel ends depends
// on what its parent did with SIGPIPE, so each command runs both ways.
TEST_F(OrvelOutput, AClosedPipeStopsOrvelQuietly) {
  for (const auto& args : PrintingCommands()) {
    for (bool ignored : {false, true}) {
      SCOPED_TRACE(Shown(args) + (ignored ? " (SIGPIPE ignored)" : " (SIGPIPE as it comes)"));
      // A write fails this way only when no process holds the reading end, so the test closes it
      // before RunTo() forks and the child never has a copy.
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      ::close(fds[0]);  // the reader is gone before orvel writes
      const Outcome outcome = RunTo(args, fds[1], ignored);
      ::close(fds[1]);
      EXPECT_EQ(outcome.err, "");
      if (ignored) {
        // With the signal ignored, the write returns an error and orvel exits by itself with 141.
        // That is 128 + 13, the status a shell reports for a process killed by SIGPIPE.
        EXPECT_EQ(outcome.exitStatus, 141);
      } else {
        // With the default action the signal ends orvel during the write, so there is no exit
        // status to compare.
        EXPECT_EQ(outcome.signal, SIGPIPE);
      }
    }
  }
}

// Compares the peak memory of two runs instead of setting a fixed limit, so the size of the
// program and its libraries cancels out.
TEST_F(OrvelOutput, RangeAllHoldsOneSliceWhateverThePeriodHolds) {
  // id 201 holds 50,000 values, id 202 twelve times as many: read whole, the
  // second would need 15 MB more.
  std::string csv = "ID,DT,VAL,STATE\n";
  for (int id : {201, 202}) {
    const int count = id == 201 ? 50000 : 600000;
    // One value a minute, counted in Unix seconds from the start of 2024. The remainder makes the
    // values vary in length.
    for (int i = 0; i < count; ++i) {
      csv += std::to_string(id) + "," + std::to_string(1704067200 + i * 60) + "," +
             std::to_string(i % 977) + ".25,0\n";
    }
  }
  Ok({"write", WriteFile("many.csv", csv).string()});
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  // The address sanitizer's build keeps freed memory back for a while; here
  // it must be given back as it is freed.
  std::string asan = Env().count("ASAN_OPTIONS") > 0 ? Env().at("ASAN_OPTIONS") + ":" : "";
  // Options are separated by colons. These come after the fixture's own, so they win where both
  // set the same one.
  asan += "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  // Each format is measured by itself, because a single one that gathered its rows would be enough
  // to break the rule.
  for (const char* format : {"table", "csv", "json"}) {
    SCOPED_TRACE(format);
    long peak[2] = {0, 0};
    for (int id : {201, 202}) {
      const Outcome outcome =
          RunTo({"range", std::to_string(id), "--from", "2024-01-01", "--to", "2025-01-01", "--all",
                 "--format", format, "--db", db_.string()},
                devNull, false, {{"ASAN_OPTIONS", asan}});
      EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
      // Index 0 is the short series, 201, and index 1 the long one, 202.
      peak[id - 201] = outcome.peakKiB;
    }
    // The peaks are in KiB, so the margin is 5 MiB: room for chance differences between runs, but
    // far less than the long series would add if it were held whole.
    EXPECT_LT(peak[1], peak[0] + 5 * 1024)
        << "50,000 values: " << peak[0] << " KiB, 600,000: " << peak[1] << " KiB";
  }
  ::close(devNull);
}

// Rows and the progress line can share one terminal, where the line would cut through the rows. So
// it must be absent when stdout is that terminal and present when stdout goes elsewhere.
TEST_F(OrvelOutput, RowsPrintedOnTheTerminalAsTheyComeRunNoProgressLineThrough) {
  std::string csv = "ID,DT,VAL,STATE\n";
  // 120,000 minutes are about 83 days from the start of 2024, well inside the period asked for
  // below.
  for (int i = 0; i < 120000; ++i) {
    csv += "301," + std::to_string(1704067200 + i * 60) + ",1.5,0\n";
  }
  Ok({"write", WriteFile("three-slices.csv", csv).string()});
  // Everything orvel shows on a terminal that is its stderr and, with
  // `stdoutToo`, its stdout (else stdout is /dev/null).
  auto onTerminal = [&](const std::vector<std::string>& args, bool stdoutToo) {
    int master = -1;
    int slave = -1;
    // A pseudo-terminal: orvel gets the slave end and sees a real terminal, while the test reads
    // from the master end what a user would see.
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> argv = {OrvelBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--db");
    argv.push_back(db_.string());
    std::vector<std::string> env;
    for (const auto& [name, value] : Env()) env.push_back(name + "=" + value);
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // As in RunTo(), the arguments and the environment are complete before the fork.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(stdoutToo ? slave : devNull, STDOUT_FILENO);
      ::dup2(slave, STDERR_FILENO);
      ::execve(argp[0], argp.data(), envp.data());
      ::_exit(127);
    }
    ::close(slave);
    ::close(devNull);
    // The parent has closed its copy of the slave end by now. If it were still open, the loop
    // below would never see the terminal go away and would wait forever.
    std::string shown;
    char buffer[65536];
    // Read until the terminal's other end is gone (EIO once orvel exits).
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    ::close(master);
    // Waits only after the output has been read, since orvel would block on a full terminal
    // buffer.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only the start of the output is shown, as it may hold all 120,000 rows.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown.substr(0, 500);
    return shown;
  };
  const std::vector<std::string> range = {"range", "301",        "--from", "2024-01-01",
                                          "--to",  "2024-12-31", "--all"};
  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    auto args = range;
    args.insert(args.end(), {"--format", format});
    const std::string shown = onTerminal(args, true);
    // Shows that rows did reach the terminal. Without it, the next check would also pass on empty
    // output.
    EXPECT_NE(shown.find("301"), std::string::npos);
    EXPECT_EQ(shown.find("reading id"), std::string::npos) << "a progress line among the rows";
    // Printed elsewhere, the rows leave the terminal to the progress line.
    EXPECT_NE(onTerminal(args, false).find("reading id 301"), std::string::npos);
  }
}

// The numbers sit where the text changes: one row is singular, 1,000 is the first with a comma,
// and 100 and 100,000 would show a grouping that puts a comma before the first digit.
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
    // The query counts from 1 up to the wanted number, so no table has to be filled.
    const std::string out =
        Ok({"sql", "WITH RECURSIVE N(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM N WHERE X < " +
                       std::to_string(c.rows) + ") SELECT X FROM N"});
    const auto lines = Lines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.footer);
    // The three extra lines are the column names, the rule under them and the footer: one row
    // gives 4 lines.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.rows) + 3);
  }
}

// Padding has to count terminal columns. Counting bytes or characters would shift the separators
// on lines with such text.
TEST_F(OrvelOutput, WideCharactersAlignByTheColumnsATerminalGivesThem) {
  // CJK and fullwidth characters take two columns, a combining accent none;
  // the same in every locale (the fixture sets none: C).
  const std::string query =
      "SELECT '漢字' AS 名前, 1 AS N UNION ALL SELECT 'ab', 22 UNION ALL "
      "SELECT 'Ａe\xcc\x81한', 333";
  // The last text is the widest: 2 for the fullwidth letter, 1 for e, 0 for the accent and 2 for
  // the last character make 5. The two characters of the first row take 4, so they get one space
  // of padding before the space and the bar.
  const std::string expected =
      "名前  | N\n"
      "------+----\n"
      "漢字  |   1\n"
      "ab    |  22\n"
      "Ａe\xcc\x81한 | 333\n"
      "(3 rows)\n";
  EXPECT_EQ(Ok({"sql", query}), expected);
  ProcessOptions utf8;
  utf8.env = Env();
  // The widths must not depend on the locale, so the same query in a UTF-8 locale has to give the
  // same bytes.
  utf8.env["LC_ALL"] = "C.UTF-8";
  const auto inUtf8 = Orvel({"sql", query}, utf8);
  EXPECT_EQ(inUtf8.out, expected) << inUtf8.err;
  // A range read slice by slice aligns the same way as a whole table.
  const std::string range =
      Ok({"range", "101", "--from", "2024-03-01", "--to", "2024-03-02", "--all", "--null", "-"});
  EXPECT_EQ(range,
            "ID  | DT                  | VAL | STATE\n"
            "----+---------------------+-----+------\n"
            "101 | 2024-03-01T00:00:00 | 1.5 |     0\n"
            "101 | 2024-03-01T00:01:00 | 2.5 |     0\n"
            "(2 rows)\n");
}

// In a table a null is shown as a marker, and a text that would look the same is quoted, so a
// reader can tell them apart whichever marker is chosen.
TEST_F(OrvelOutput, NoTextLooksLikeANullAndTheMarkerCanBeChosen) {
  const std::string query =
      "SELECT NULL AS A, 'NULL' AS B, '\"q\"' AS C, 'x' || char(10) || 'y' AS D, 'a\\b' AS E, "
      "'-' AS F";
  // A text is quoted when it equals the marker or holds a quote or a line break, and the break is
  // written as \n to keep the row on one line. A backslash alone changes nothing. With "-" as the
  // marker, the text NULL loses its quotes and the text - gains them. With an empty marker a null
  // is blank and neither needs quotes.
  const struct {
    std::vector<std::string> marker;
    std::string expected;
  } cases[] = {
      {{},
       "A    | B      | C       | D      | E   | F\n"
       "-----+--------+---------+--------+-----+--\n"
       "NULL | \"NULL\" | \"\\\"q\\\"\" | \"x\\ny\" | a\\b | -\n"
       "(1 row)\n"},
      {{"--null", "-"},
       "A | B    | C       | D      | E   | F\n"
       "--+------+---------+--------+-----+----\n"
       "- | NULL | \"\\\"q\\\"\" | \"x\\ny\" | a\\b | \"-\"\n"
       "(1 row)\n"},
      {{"--null", ""},
       "A | B    | C       | D      | E   | F\n"
       "--+------+---------+--------+-----+--\n"
       "  | NULL | \"\\\"q\\\"\" | \"x\\ny\" | a\\b | -\n"
       "(1 row)\n"},
  };
  for (const auto& c : cases) {
    // An empty list means that --null is not given at all, which differs from giving it an empty
    // value.
    SCOPED_TRACE(c.marker.empty() ? "default marker" : "--null \"" + c.marker[1] + "\"");
    std::vector<std::string> args = {"sql", query};
    args.insert(args.end(), c.marker.begin(), c.marker.end());
    EXPECT_EQ(Ok(args), c.expected);
  }
  // Programs' formats keep their own nulls whatever the marker.
  EXPECT_EQ(Ok({"sql", "SELECT NULL AS A, 'NULL' AS B", "--format", "csv", "--null", "-"}),
            "A,B\n,NULL\n");
  // JSON has a null of its own, so the marker is not used. In the CSV above, a null is an empty
  // field and the text NULL stays plain.
  EXPECT_EQ(Ok({"sql", "SELECT NULL AS A", "--format", "json", "--null", "-"}),
            "[\n  {\n    \"A\": null\n  }\n]\n");
}

TEST_F(OrvelOutput, VersionNamesBothBackendsAndTheLibrariesVersions) {
  const auto version = Orvel({"--version"}, false);
  EXPECT_EQ(version.exitStatus, 0);
  const auto lines = Lines(version.out);
  // The checks below index all three lines, so a shorter output has to stop here.
  ASSERT_EQ(lines.size(), 3u) << version.out;
  // ORVELNET_VERSION is a string literal, which the compiler joins with its neighbours.
  EXPECT_EQ(lines[0], "orvel " ORVELNET_VERSION " (ORVELNet " ORVELNET_VERSION ")");
  // The version is asked of the SQLite library the test itself runs with, so a library update
  // needs no change here.
  EXPECT_NE(lines[1].find("the local engine over SQLite " + std::string(sqlite3_libversion())),
            std::string::npos)
      << lines[1];
  // Only the major version is compared: libpq gives 160004 for 16.4, and the division leaves 16.
  // The dot after it marks the end of the number.
  EXPECT_NE(lines[1].find("a PostgreSQL server through libpq " +
                          std::to_string(PQlibVersion() / 10000) + "."),
            std::string::npos)
      << lines[1];
  for (const char* library :
       {"libsodium ", "cairo ", "utf8proc ", "libcsv ", "CLI11 ", "nlohmann/json "}) {
    SCOPED_TRACE(library);
    const auto at = lines[2].find(library);
    ASSERT_NE(at, std::string::npos) << lines[2];
    // The library names end in a space, so this is the first character of the version. If the line
    // ended there, the string's terminating null would be read, which is no digit.
    const char next = lines[2][at + std::strlen(library)];
    EXPECT_TRUE(next >= '0' && next <= '9') << lines[2];
  }
}

// Finds out which libraries were loaded from the dynamic loader's own trace, so it holds however
// orvel loads them.
TEST_F(OrvelOutput, CairoAndLibpqLoadOnlyWhenUsed) {
  // Loading them and what they pull in would cost every start: only a PNG
  // needs cairo, only a server libpq (the server tests use that path).
  ProcessOptions traced;
  traced.env = Env();
  // Makes glibc's loader report on stderr each file it loads, including those loaded while the
  // program is running.
  traced.env["LD_DEBUG"] = "files";
  const auto query = Orvel({"sql", "SELECT 1"}, traced);
  EXPECT_EQ(query.exitStatus, 0);
  EXPECT_EQ(query.err.find("libcairo"), std::string::npos);
  EXPECT_EQ(query.err.find("libpq"), std::string::npos);
  const auto png = Orvel({"range", "101", "--from", "2024-03-01", "--to", "2024-03-02", "--plot",
                          (dir_ / "day.png").string(), "--quiet"},
                         traced);
  EXPECT_EQ(png.exitStatus, 0);
  // Also shows that the trace names libraries at all. Otherwise the missing names in the first run
  // would prove nothing.
  EXPECT_NE(png.err.find("libcairo.so.2"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "day.png"));
}

// Two functions write the same text, one onto the end of a string and one as a new string. They
// must agree for each moment, style and offset.
TEST(AppendMoment, WritesWhatFormatMomentWrites) {
  using ORVELNetLib::DateTime;
  // There are 10,000,000 ticks in a second. The list has both ends of the range, whole seconds,
  // fractions of 1 and 10 ticks, 0.12345 s and the last tick before the next second. At the ends,
  // an offset would lead out of the range, and the two functions must agree there as well.
  std::vector<std::int64_t> ticks = {DateTime::kMinTicks,
                                     DateTime::kMaxTicks,
                                     DateTime::kUnixEpochTicks,
                                     DateTime::kUnixEpochTicks + 1,
                                     DateTime::kUnixEpochTicks + 10,
                                     DateTime::kUnixEpochTicks + 1234500,
                                     DateTime::kUnixEpochTicks + 9999999,
                                     DateTime::kMinTicks + 3600LL * 10000000,
                                     DateTime::kMaxTicks - 3600LL * 10000000};
  std::uint64_t state = 12345;  // a fixed sequence over the whole range
  for (int i = 0; i < 2000; ++i) {
    // Unsigned arithmetic wraps around, which this generator relies on. A run that fails can be
    // repeated exactly, because the sequence is the same each time.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto span = static_cast<std::uint64_t>(DateTime::kMaxTicks - DateTime::kMinTicks);
    // The lowest 11 bits are dropped, as they are the least random in a generator of this kind.
    // The remainder keeps the moment within the range.
    std::int64_t tick = DateTime::kMinTicks + static_cast<std::int64_t>((state >> 11) % span);
    if (i % 2 == 0) tick -= tick % 10000000;  // whole seconds too
    ticks.push_back(tick);
  }
  for (auto kind : {orvel::TimeStyle::Kind::Local, orvel::TimeStyle::Kind::LocalOffset,
                    orvel::TimeStyle::Kind::Utc}) {
    // In seconds: none, +1:00, -12:30, +5:45 and +14:00, so negative offsets and ones with odd
    // minutes are included.
    for (std::int64_t offset : {0LL, 3600LL, -45000LL, 20700LL, 50400LL}) {
      orvel::TimeStyle style;
      style.kind = kind;
      style.offset.seconds = offset;
      for (std::int64_t tick : ticks) {
        const DateTime time(tick);
        // The leading x shows that what the string already held is kept.
        std::string appended = "x";
        orvel::AppendMoment(appended, time, style);
        // Stops at the first difference. There are 2,009 moments in 15 combinations, and one
        // mistake could otherwise be reported thousands of times.
        ASSERT_EQ(appended, "x" + orvel::FormatMoment(time, style))
            << "ticks " << tick << ", offset " << offset;
      }
    }
  }
}

// Rows handed to the printer in pieces must give the same bytes as the table rendered in one go,
// so a user cannot tell how the rows were read.
TEST(ResultPrinter, SlicesPrintAsTheWholeTableDoes) {
  using ORVELNetLib::CellType;
  ORVELNetLib::DataTable whole(u"R");
  whole.Columns().Add(u"N", CellType::Int32);
  whole.Columns().Add(u"TEXT", CellType::String);
  whole.Columns().Add(u"DT", CellType::DateTime);
  whole.Columns().Add(u"V", CellType::Double);
  // Texts that need care in some format: wide characters, the word NULL, a comma, quotes and a
  // line break.
  const char16_t* texts[] = {u"漢字", u"NULL", u"a,b", u"\"q\"", u"x\ny", u"plain"};
  // Nulls fall in different rows: TEXT is null in rows 3, 10 and 17, V in rows 0, 5, 10, 15 and
  // 20. Row 0 starts with a null in V and row 10 has both.
  for (int r = 0; r < 23; ++r) {
    auto row = whole.NewRow();
    row.Set(0, std::int32_t{r * 37});
    if (r % 7 != 3) row.Set(1, std::u16string(texts[r % 6]));
    row.Set(2, ORVELNetLib::DateTime(ORVELNetLib::DateTime::kUnixEpochTicks +
                                     std::int64_t{r} * 86400 * 10000000));
    if (r % 5 != 0) row.Set(3, r / 4.0);
  }
  for (auto format :
       {orvel::OutputFormat::Table, orvel::OutputFormat::Csv, orvel::OutputFormat::Json}) {
    const std::string expected = orvel::RenderTable(whole, format, {});
    // Single rows, slices of 4 with a shorter one at the end, exactly the whole table, and a slice
    // larger than the table.
    for (std::size_t slice : {1u, 4u, 23u, 50u}) {
      SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)) + ", slices of " +
                   std::to_string(slice));
      orvel::OutputOptions options;
      options.format = format;
      // Collect keeps the output in memory, where Buffer() can read it.
      orvel::OutputSink sink(orvel::OutputSink::Collect);
      orvel::ResultPrinter printer(options, {}, sink);
      for (std::size_t first = 0; first < whole.Rows().Count(); first += slice) {
        // The minimum shortens the last slice: in steps of 4, the one starting at row 20 has 3
        // rows left.
        printer.Add(whole, first, std::min(slice, whole.Rows().Count() - first));
        printer.Add(whole, first, 0);  // an empty slice changes nothing
      }
      // The total number of rows is not known before the last slice, so the output is complete
      // only after this call.
      printer.Finish();
      EXPECT_EQ(sink.Buffer(), expected);
    }
  }
  // No rows at all: the columns still show.
  orvel::OutputSink sink(orvel::OutputSink::Collect);
  orvel::ResultPrinter printer({}, {}, sink);
  // A slice without rows still brings the columns with it, which is what an empty result needs for
  // its header.
  printer.Add(whole, 0, 0);
  printer.Finish();
  EXPECT_EQ(sink.Buffer(), "N | TEXT | DT | V\n--+------+----+--\n(0 rows)\n");
}

}  // namespace
}  // namespace orvel_test
