// orvel listen and the progress display, driven as a user would: a listener
// in the background, values written by another orvel process.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

using std::chrono::seconds;

class OrvelListen : public OrvelCli {
 protected:
  // Starts a listener on ARCH in the background and returns once it has announced itself. A test
  // may write values right after that; without the wait, an early write could be missed. The
  // caller owns the process and ends it by --count, a timeout or a signal.
  std::unique_ptr<RunningProcess> StartListener(std::vector<std::string> args) {
    ProcessOptions options;
    options.env = Env();
    options.args = {"listen", "ARCH", "--db", db_.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    auto process = std::make_unique<RunningProcess>(OrvelBinary(), options);
    EXPECT_TRUE(process->WaitForText("listening for ARCH", seconds(30), false)) << process->Err();
    return process;
  }
};

TEST_F(OrvelListen, PrintsEachEventAsOneLineInEveryFormatAndStopsAfterCount) {
  const std::string two =
      "ID,DT,VAL,STATE\n1,2024-01-01T00:00:00,1.5,0\n2,2024-01-01T00:01:00,-4,3\n";
  struct Case {
    const char* format;
    std::string expected;
  };
  // The table leaves the offset out, while CSV and JSON carry it. JSON also names each field's
  // type, and a whole double keeps its decimal point, as in -4.0.
  const Case cases[] = {
      {"table",
       "ARCH #1  ID=1  DT=2024-01-01T00:00:00  VAL=1.5  STATE=0\n"
       "ARCH #2  ID=2  DT=2024-01-01T00:01:00  VAL=-4  STATE=3\n"},
      {"csv",
       "event,seq,ID,DT,VAL,STATE\n"
       "ARCH,1,1,2024-01-01T00:00:00+00:00,1.5,0\n"
       "ARCH,2,2,2024-01-01T00:01:00+00:00,-4,3\n"},
      {"json",
       R"({"event":"ARCH","seq":1,"fields":{"ID":1,"DT":"2024-01-01T00:00:00+00:00","VAL":1.5,"STATE":0},"types":{"ID":"int","DT":"datetime","VAL":"double","STATE":"int"}})"
       "\n"
       R"({"event":"ARCH","seq":2,"fields":{"ID":2,"DT":"2024-01-01T00:01:00+00:00","VAL":-4.0,"STATE":3},"types":{"ID":"int","DT":"datetime","VAL":"double","STATE":"int"}})"
       "\n"},
  };
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Empties the archive before the listener starts, so each format sees the same two values
    // written afresh. The expected numbers begin at 1 every time, because they count the events of
    // one listener.
    Ok({"sql", "DELETE FROM ARCH"});
    auto listener = StartListener({"--count", "2", "--timeout", "60", "--format", c.format});
    Ok({"write", WriteFile("two" + std::to_string(++file) + ".csv", two).string()});
    const auto result = listener->Wait(seconds(60));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
  }
}

TEST_F(OrvelListen, UtcPrintsEventTimesInUtc) {
  // Local time is three hours ahead, so without --utc the event would show 15:00.
  tz_ = "<+03>-3";
  auto listener = StartListener({"--count", "1", "--timeout", "60", "--utc"});
  Ok({"write", WriteFile("one.csv", "ID,DT,VAL\n42,2024-01-01T12:00:00Z,0.25\n").string()});
  const auto result = listener->Wait(seconds(60));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "ARCH #1  ID=42  DT=2024-01-01T12:00:00Z  VAL=0.25  STATE=0\n");
}

TEST_F(OrvelListen, WarnsOfAnEventNoArchiveRaises) {
  struct Case {
    const char* event;
    bool warned;
  };
  // PLAIN is a table that exists but is no archive, so existence alone must not silence the
  // warning.
  Ok({"sql", "CREATE TABLE PLAIN (X INTEGER)"});
  for (const Case& c :
       {Case{"ARCH", false}, Case{"ARHC", true}, Case{"PLAIN", true}, Case{"we\"ird", true}}) {
    SCOPED_TRACE(c.event);
    // The warning does not stop the listening: the run still announces the name as given, quote
    // included, and ends with 0 when its 0.2 seconds are over.
    const auto result = Orvel({"listen", c.event, "--timeout", "0.2"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err.find("warning: ") != std::string::npos, c.warned) << result.err;
    EXPECT_NE(result.err.find(std::string("listening for ") + c.event), std::string::npos);
  }
}

TEST_F(OrvelListen, StopSignalsEndItCleanly) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    // Without --count or --timeout, the signal is what has to end the listener.
    auto listener = StartListener({});
    const auto start = std::chrono::steady_clock::now();
    listener->Signal(signal);
    const auto result = listener->Wait(seconds(20));
    EXPECT_EQ(result.signal, 0);
    // Stopping is the normal end of a listener, so the status is 0, unlike the 130 of an
    // interrupted SQL statement.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  }
}

TEST_F(OrvelListen, ProgressShowsOnATerminalOnly) {
  // 20000 values a minute apart under one ID. Each file gets its own ID so that the second write
  // adds rows instead of replacing those of the first.
  auto bigFile = [&](const std::string& name, int id) {
    std::string csv = "ID,DT,VAL\n";
    for (int i = 0; i < 20000; ++i) {
      csv += std::to_string(id) + "," + std::to_string(1704067200 + i * 60) + "," +
             std::to_string(i) + "\n";
    }
    return WriteFile(name, csv);
  };
  const auto file = bigFile("big.csv", 3);

  const auto piped = Orvel({"write", file.string()});
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
  // Even a write of this size leaves stderr empty when it is not a terminal, so logs stay free of
  // progress text.
  EXPECT_EQ(piped.err, "") << "progress shown on a pipe";

  int master = -1;
  int slave = -1;
  // The slave end becomes orvel's stderr, which then looks like a terminal to it; what it writes
  // there is read from the master end.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ProcessOptions options;
  options.env = Env();
  options.stderrFd = slave;
  const auto onTerminal = Orvel({"write", bigFile("big2.csv", 4).string()}, options);
  EXPECT_EQ(onTerminal.exitStatus, 0);
  ::close(slave);
  std::string shown;
  char buffer[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // Orvel has ended by now, so its output is waiting. The master does not block, so the read fails
  // once everything is taken and the loop ends instead of waiting for more.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  ::close(master);
  EXPECT_NE(shown.find("reading big2.csv"), std::string::npos) << shown;
  EXPECT_NE(shown.find('%'), std::string::npos) << shown;
  // Both files arrived in full, 20000 rows each, with and without the progress display.
  EXPECT_EQ(CountRows("ARCH"), 40000);
}

}  // namespace
}  // namespace orvel_test
