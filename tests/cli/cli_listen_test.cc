// orvel listen and the progress display, driven as a user would: a listener
// in the background, values written by another orvel process.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/server_address.h"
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
  const Case cases[] = {
      {"table",
       "ARCH #1 [event 1]  ID=1  DT=2024-01-01T00:00:00  VAL=1.5  STATE=0\n"
       "ARCH #2 [event 2]  ID=2  DT=2024-01-01T00:01:00  VAL=-4  STATE=3\n"},
      {"csv",
       "event,seq,number,ID,DT,VAL,STATE\n"
       "ARCH,1,3,1,2024-01-01T00:00:00+00:00,1.5,0\n"
       "ARCH,2,4,2,2024-01-01T00:01:00+00:00,-4,3\n"},
      {"json",
       R"({"event":"ARCH","seq":1,"number":5,"fields":{"ID":1,"DT":"2024-01-01T00:00:00+00:00","VAL":1.5,"STATE":0},"types":{"ID":"int","DT":"datetime","VAL":"double","STATE":"int"}})"
       "\n"
       R"({"event":"ARCH","seq":2,"number":6,"fields":{"ID":2,"DT":"2024-01-01T00:01:00+00:00","VAL":-4.0,"STATE":3},"types":{"ID":"int","DT":"datetime","VAL":"double","STATE":"int"}})"
       "\n"},
  };
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Ok({"sql", "DELETE FROM ARCH"});
    auto listener = StartListener({"--count", "2", "--timeout", "60", "--format", c.format});
    Ok({"write", WriteFile("two" + std::to_string(++file) + ".csv", two).string()});
    const auto result = listener->Wait(seconds(60));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
  }
}

TEST_F(OrvelListen, UtcPrintsEventTimesInUtc) {
  tz_ = "<+03>-3";
  auto listener = StartListener({"--count", "1", "--timeout", "60", "--utc"});
  Ok({"write", WriteFile("one.csv", "ID,DT,VAL\n42,2024-01-01T12:00:00Z,0.25\n").string()});
  const auto result = listener->Wait(seconds(60));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "ARCH #1 [event 1]  ID=42  DT=2024-01-01T12:00:00Z  VAL=0.25  STATE=0\n");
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

// listen against either backend: the fixture's SQLite file (false), or a
// database of its own on the server of ORVEL_PG_HOST/PORT/USER/PASSWORD
// (true; skipped without one, failed under ORVEL_PG_REQUIRED=1).
class OrvelListenBoth : public OrvelCli, public ::testing::WithParamInterface<bool> {
 protected:
  static std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
  }
  void SetUp() override {
    OrvelCli::SetUp();
    if (!GetParam()) return;
    host_ = Variable("ORVEL_PG_HOST");
    port_ = Variable("ORVEL_PG_PORT");
    super_ = Variable("ORVEL_PG_USER");
    password_ = Variable("ORVEL_PG_PASSWORD");
    if (host_.empty() || port_.empty() || super_.empty() || password_.empty()) {
      if (Variable("ORVEL_PG_REQUIRED") == "1") FAIL() << "ORVEL_PG_REQUIRED=1 but no server";
      GTEST_SKIP() << "no PostgreSQL server: run under scripts/pg_cluster.sh run";
    }
    static int databases = 0;
    database_ = "ol_" + std::to_string(::getpid()) + "_" + std::to_string(++databases);
    const auto init = Run({"init"});
    ASSERT_EQ(init.exitStatus, 0) << init.err;
  }
  void TearDown() override {
    if (!database_.empty()) {
      try {
        zelmde_engine::postgres::ServerAddress address;
        address.host = host_;
        address.port = static_cast<std::uint32_t>(std::stoul(port_));
        address.database = "postgres";
        auto server = zelmde_engine::postgres::PgConnection::Open(
            zelmde_engine::postgres::ConnectOptions(address, super_, password_));
        server.Exec(("DROP DATABASE IF EXISTS " +
                     zelmde_engine::postgres::QuoteIdentifier(database_) + " WITH (FORCE)")
                        .c_str());
        for (const char* group : {"_forger", "_admin", "_writer", "_reader"}) {
          server.Exec(
              ("DROP ROLE IF EXISTS " + zelmde_engine::postgres::QuoteIdentifier(database_ + group))
                  .c_str());
        }
      } catch (const std::exception&) {
        // The cluster is thrown away after the run.
      }
    }
    OrvelCli::TearDown();
  }
  ProcessOptions Options(std::vector<std::string> args) const {
    ProcessOptions options;
    options.env = Env();
    if (GetParam()) {
      options.env["ORVEL_PASSWORD"] = password_;
      for (const std::string& option :
           {std::string("--host"), host_ + "/" + database_, std::string("--port"), port_,
            std::string("--user"), super_}) {
        args.push_back(option);
      }
    } else {
      args.push_back("--db");
      args.push_back(db_.string());
    }
    options.args = std::move(args);
    return options;
  }
  ProcessResult Run(std::vector<std::string> args) {
    ProcessOptions options = Options(std::move(args));
    std::vector<std::string> given = std::move(options.args);
    return Orvel(std::move(given), options, false);
  }
  std::unique_ptr<RunningProcess> Start(std::vector<std::string> args) {
    auto process = std::make_unique<RunningProcess>(OrvelBinary(), Options(std::move(args)));
    EXPECT_TRUE(process->WaitForText("listening for ARCH", seconds(30), false)) << process->Err();
    return process;
  }
  // Writes values 0 .. count-1 of id 7 in one block.
  void WriteValues(int count) {
    std::string csv = "ID,DT,VAL\n";
    for (int i = 0; i < count; ++i) {
      csv += "7," + std::to_string(1704067200 + i * 60) + "," + std::to_string(i) + "\n";
    }
    const auto result = Run({"write", WriteFile("values.csv", csv).string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
  }

  std::string host_, port_, super_, password_, database_;
};

// --count stops at exactly that many events, also when one write's events
// arrive together.
TEST_P(OrvelListenBoth, CountPrintsExactlyThatManyOfOneBigWrite) {
  for (int count : {1, 3}) {
    SCOPED_TRACE(count);
    auto listener = Start(
        {"listen", "ARCH", "--count", std::to_string(count), "--timeout", "60", "--format", "csv"});
    WriteValues(200);
    const auto result = listener->Wait(seconds(60));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Lines(result.out).size(), static_cast<std::size_t>(count) + 1) << result.out;
  }
}

// Runs of a durable subscriber with --count go on right after the last event
// the previous run printed: together they print every event of the write
// once, in order, with consecutive event numbers.
TEST_P(OrvelListenBoth, ASubscribersRunsGoOnRightAfterTheLastEventPrinted) {
  const std::vector<std::string> listen = {"listen",    "ARCH", "--subscriber", "mirror",
                                           "--timeout", "60",   "--format",     "csv"};
  auto first = Start([&] {
    auto args = listen;
    args.insert(args.end(), {"--count", "1"});
    return args;
  }());
  WriteValues(10);
  std::vector<std::string> rows;
  auto keep = [&](const ProcessResult& result) {
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    auto lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "event,seq,number,ID,DT,VAL,STATE");
    rows.insert(rows.end(), lines.begin() + 1, lines.end());
  };
  keep(first->Wait(seconds(60)));
  for (int run = 0; run < 3; ++run) {
    auto args = listen;
    args.insert(args.end(), {"--count", "3"});
    keep(Run(args));
  }
  ASSERT_EQ(rows.size(), 10u);
  long long number = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    std::vector<std::string> cells;
    std::string cell;
    for (char c : rows[i] + ",") {
      if (c == ',') {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    ASSERT_EQ(cells.size(), 7u);
    if (i == 0) number = std::stoll(cells[2]);
    EXPECT_EQ(std::stoll(cells[2]), number + static_cast<long long>(i));
    EXPECT_EQ(cells[5], std::to_string(i));
  }
}

// Any login may NOTIFY: a reader's forged notification of the next event
// (ID 666, VAL 666) is never printed, and the real event is, in its place.
TEST_P(OrvelListenBoth, AReadersForgedNotificationIsNeverPrinted) {
  if (!GetParam()) GTEST_SKIP() << "notifications are the server's";
  namespace pg = zelmde_engine::postgres;
  pg::ServerAddress address;
  address.host = host_;
  address.port = static_cast<std::uint32_t>(std::stoul(port_));
  address.database = database_;
  const std::string forger = database_ + "_forger";
  // With the events in notifications, as on a database whose admin wants
  // them fast.
  pg::PgConnection::Open(pg::ConnectOptions(address, super_, password_))
      .Exec(("CREATE ROLE " + pg::QuoteIdentifier(forger) + " LOGIN PASSWORD 'forger-pw' IN ROLE " +
             pg::QuoteIdentifier(database_ + "_reader") +
             "; UPDATE zelmde_settings SET events_in_notify = true")
                .c_str());
  auto listener = Start({"listen", "ARCH", "--count", "1", "--timeout", "60", "--format", "csv"});
  pg::PgConnection::Open(pg::ConnectOptions(address, forger, "forger-pw"))
      .Exec(
          "SELECT pg_notify('zelmde_events', n || chr(10) || n || ' 1 1 ' || "
          "encode('ARCH'::bytea, 'base64') || ' ' || translate(encode(int4send(666) || "
          "timestamptz_send('2000-01-01 00:00:00+00') || '\\x00'::bytea || float8send(666) || "
          "int4send(0), 'base64'), chr(10), '')) "
          "FROM (SELECT (last + 1)::text AS n FROM zelmde_event_counter) c");
  WriteValues(1);
  const auto result = listener->Wait(seconds(60));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const auto lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[1], "ARCH,1,1,7,2024-01-01T00:00:00+00:00,0,0");
}

INSTANTIATE_TEST_SUITE_P(Backends, OrvelListenBoth, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Server" : "Local";
                         });

}  // namespace
}  // namespace orvel_test
