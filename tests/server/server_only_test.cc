// What only a server shows: a backend terminated during a block or during a
// subscription, concurrent writers whose commits come in another order than
// their transactions began, rows written by psql arriving as events, what
// WriteArch wrote reading back identically through psql, and two processes
// writing and listening at once; refused logins that say why.
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "stand-ins/zelmde-engine/core/diagnostics.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "tests/server/backend_fixture.h"

extern char** environ;

namespace server_tests {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using Kind = orvel_base::Received::Kind;
namespace pg = zelmde_engine::postgres;

class ServerOnly : public BackendTest {
 protected:
  // Terminates every backend of `user` in the test's database.
  int Terminate(const std::string& user) {
    pg::PgConnection super = Raw("");
    pg::PgParams params;
    params.Text(db().UserName(user));
    return super
        .Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1", params,
              true)
        .Rows();
  }
  // Runs psql as `user` with `sql`; its output.
  std::string Psql(const std::string& user, const std::string& sql) {
    const pg::ServerLogin& login = db().login();
    std::string command = "PGPASSWORD='" + TestDatabase::Password(user) + "' psql -X -q -At -h " +
                          login.address.host + " -p " + std::to_string(login.address.port) +
                          " -U " + db().UserName(user) + " -d " + login.address.database +
                          " -v ON_ERROR_STOP=1 -c \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      int status = pclose(pipe);
      EXPECT_EQ(status, 0) << out;
    }
    return out;
  }
};

TEST_P(ServerOnly, ABackendTerminatedDuringABlockAbortsTheSessionAtOnce) {
  auto writer = Connect("writer");
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Terminate("writer");
  });
  auto started = std::chrono::steady_clock::now();
  // Long enough that the termination meets it half way.
  for (int block = 0; block < 50 && Calls(Kind::SessionAbort).empty(); ++block) {
    writer->WriteArch(Rows(*writer, 7, 20000, block * 100000.0), true, U("WRITE_ARCH"));
  }
  killer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  auto aborts = Calls(Kind::SessionAbort);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].sesid, writer->SessId);
  EXPECT_EQ(Calls(Kind::ObjectAbort).size(), 2u) << "the database and the event object";
  auto codes = ErrorCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 8);
  auto ends = Calls(Kind::BlockEnd);
  ASSERT_FALSE(ends.empty());
  EXPECT_FALSE(ends.back().flag) << "the interrupted block is not committed";
  std::size_t stored = Stored(7);
  EXPECT_EQ(stored % 20000, 0u) << "whole blocks only";

  // A new session works at once.
  listener_->Clear();
  auto again = Connect("writer");
  again->WriteArch(Rows(*again, 8, 3, 0), true, U("WRITE_ARCH"));
  EXPECT_EQ(Stored(8), 3u);
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_P(ServerOnly, ABackendTerminatedDuringASubscriptionAbortsAndReconnects) {
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U(""));
  auto writer = Connect("writer");
  writer->WriteArch(Rows(*writer, 1, 2, 0), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(2));
  Terminate("reader");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Calls(Kind::SessionAbort).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto aborts = Calls(Kind::SessionAbort);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].sesid, reader->SessId);
  listener_->Clear();
  auto again = Connect("reader");
  again->EventConn(U("ARCH"), U(""));
  writer->WriteArch(Rows(*writer, 2, 3, 10), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(3));
  EXPECT_EQ(Events()[0], (Seen{2, 10}));
}

// A durable subscriber (SUBSCRIBER=<name>) that goes away, by closing its
// session or by losing its connection, receives on its return every event
// committed meanwhile, once, before new ones.
TEST_P(ServerOnly, ADurableSubscriberReceivesWhatWasCommittedWhileItWasAway) {
  auto writer = Connect("writer");
  {
    auto first = Connect("reader");
    first->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
    writer->WriteArch(Rows(*writer, 1, 3, 0), true, U("WRITE_ARCH"));
    ASSERT_TRUE(WaitForEvents(3));
    first->CloseSession();
  }
  writer->WriteArch(Rows(*writer, 2, 4, 10), true, U("WRITE_ARCH"));  // nobody listens
  listener_->Clear();
  auto second = Connect("reader");
  second->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  ASSERT_TRUE(WaitForEvents(4));
  writer->WriteArch(Rows(*writer, 3, 1, 20), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(5));
  EXPECT_EQ(Events(), (std::vector<Seen>{{2, 10}, {2, 11}, {2, 12}, {2, 13}, {3, 20}}));

  // The connection lost instead: nothing lost, nothing doubled.
  Terminate("reader");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Calls(Kind::SessionAbort).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(Calls(Kind::SessionAbort).size(), 1u);
  writer->WriteArch(Rows(*writer, 4, 2, 30), true, U("WRITE_ARCH"));
  listener_->Clear();
  auto third = Connect("reader");
  third->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(Events(), (std::vector<Seen>{{4, 30}, {4, 31}}));

  // Without the key: from the log's end, as always.
  listener_->Clear();
  auto plain = Connect("reader");
  plain->EventConn(U("ARCH"), U(""));
  writer->WriteArch(Rows(*writer, 5, 1, 40), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(2));  // the plain one's and the durable one's
  EXPECT_EQ(Events(), (std::vector<Seen>{{5, 40}, {5, 40}}));
}

// Transactions that began in one order commit in another; subscribers see
// the commit order, every event once, and a key written twice ends with the
// later commit's value.
TEST_P(ServerOnly, EventsFollowCommitOrderNotTheOrderTransactionsBegan) {
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U(""));
  std::vector<pg::PgConnection> writers;
  for (int i = 0; i < 4; ++i) writers.push_back(Raw("writer"));
  for (int i = 0; i < 4; ++i) {
    writers[static_cast<std::size_t>(i)].Exec("BEGIN");
    pg::PgParams params;
    params.Int4(i);
    params.Float8(i * 10.0);
    writers[static_cast<std::size_t>(i)].Exec(
        "INSERT INTO arch (id, dt, val) VALUES ($1, to_timestamp(1700000000), $2)", params);
  }
  for (int i : {2, 0, 3, 1}) writers[static_cast<std::size_t>(i)].Exec("COMMIT");
  ASSERT_TRUE(WaitForEvents(4));
  EXPECT_EQ(Events(), (std::vector<Seen>{{2, 20}, {0, 0}, {3, 30}, {1, 10}}));

  // The same key from two transactions: the second waits for the first's
  // key, and its event comes after the first's.
  listener_->Clear();
  writers[0].Exec("BEGIN");
  writers[0].Exec(
      "INSERT INTO arch (id, dt, val) VALUES (9, to_timestamp(1700000000), 1) "
      "ON CONFLICT (id, dt) DO UPDATE SET val = EXCLUDED.val");
  std::thread second([&] {
    writers[1].Exec(
        "INSERT INTO arch (id, dt, val) VALUES (9, to_timestamp(1700000000), 2) "
        "ON CONFLICT (id, dt) DO UPDATE SET val = EXCLUDED.val");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  writers[0].Exec("COMMIT");
  second.join();
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(Events(), (std::vector<Seen>{{9, 1}, {9, 2}}));
}

// Four writers upsert the same keys at once, with pauses inside their
// transactions so that commits overtake each other. A subscriber that mirrors
// the archive from the events ends with what is stored, and no event is
// missed or doubled.
TEST_P(ServerOnly, ConcurrentWritersLoseAndDoubleNoEventAndTheMirrorMatches) {
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U(""));
  constexpr int kWriters = 4, kTransactions = 40, kKeys = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      try {
        pg::PgConnection connection = Raw("writer");
        std::mt19937 random(static_cast<unsigned>(w));
        for (int t = 0; t < kTransactions; ++t) {
          connection.Exec("BEGIN");
          pg::PgParams params;
          params.Int4(static_cast<std::int32_t>(random() % kKeys));
          params.Float8(w * 1000 + t);  // a value no other write has
          connection.Exec(
              "INSERT INTO arch (id, dt, val) VALUES ($1, to_timestamp(1700000000), $2) "
              "ON CONFLICT (id, dt) DO UPDATE SET val = EXCLUDED.val",
              params);
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
          connection.Exec("COMMIT");
        }
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(failures.load(), 0);
  ASSERT_TRUE(WaitForEvents(kWriters * kTransactions));
  std::map<int, double> mirror;
  std::map<double, int> times;
  for (const Seen& seen : Events()) {
    mirror[seen.id] = seen.val;
    ++times[seen.val];
  }
  for (const auto& [val, count] : times) EXPECT_EQ(count, 1) << val;
  pg::PgConnection super = Raw("");
  pg::PgResult stored = super.Exec("SELECT id, val FROM arch ORDER BY id");
  ASSERT_EQ(static_cast<std::size_t>(stored.Rows()), mirror.size());
  for (int r = 0; r < stored.Rows(); ++r) {
    int id = std::stoi(stored.Text(r, 0));
    EXPECT_EQ(mirror[id], std::stod(stored.Text(r, 1))) << "key " << id;
  }
}

TEST_P(ServerOnly, RowsInsertedWithPsqlArriveAsEventsAndReadBack) {
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U(""));
  Psql("writer",
       "INSERT INTO arch (id, dt, val) VALUES (42, to_timestamp(1700000000), 4.5), "
       "(42, to_timestamp(1700000060), -1)");
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(Events(), (std::vector<Seen>{{42, 4.5}, {42, -1}}));
  std::int32_t ids[] = {42};
  DataTable at = reader->ProcQuery(ids, kT0 + 30, U("ARCH"));
  ASSERT_EQ(at.Rows().Count(), 1u);
  EXPECT_EQ(at.Rows()[0].Get<double>(2), 4.5);
  EXPECT_EQ(at.Rows()[0].Get<ORVELNetLib::DateTime>(1), reader->UnixTimeToDateTime(kT0));
}

TEST_P(ServerOnly, WhatWriteArchWroteReadsIdenticallyThroughPsql) {
  auto writer = Connect("writer");
  const double values[] = {1.25, -3.5e-7, 123456.789, 0.1, 1e300};
  DataTable table(U("ARCH"));
  table.Columns().Add(U("ID"), CellType::Int32);
  table.Columns().Add(U("DT"), CellType::DateTime);
  table.Columns().Add(U("VAL"), CellType::Double);
  table.Columns().Add(U("STATE"), CellType::Int32);
  std::string want;
  for (int i = 0; i < 5; ++i) {
    auto row = table.NewRow();
    row.Set(0, static_cast<std::int32_t>(3));
    row.Set(1, writer->UnixTimeToDateTime(kT0 + 3600 * i));
    row.Set(2, values[i]);
    row.Set(3, static_cast<std::int32_t>(i));
    char number[64];
    auto end = std::to_chars(number, number + sizeof number, values[i]).ptr;
    want += "3|" + std::to_string(kT0 + 3600 * i) + "|" + std::string(number, end) + "|" +
            std::to_string(i) + "\n";
  }
  for (bool proc : {true, false}) {
    SCOPED_TRACE(proc);
    writer->SQLQuery(U("DELETE FROM ARCH"), U("X"));
    writer->WriteArch(table, proc, U("WRITE_ARCH"));
    EXPECT_EQ(Psql("reader",
                   "SELECT id, extract(epoch FROM dt)::bigint, val, state FROM arch "
                   "ORDER BY id, dt"),
              want);
  }
  EXPECT_TRUE(ErrorTexts().empty());
}

// Two processes, as two machines: each writes its own values while both
// listen; both hear every event once, in one and the same order.
TEST_P(ServerOnly, TwoProcessesWritingAndListeningHearTheSameOrder) {
  constexpr int kEvents = 200;
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U(""));
  const pg::ServerLogin& login = db().login();
  std::string host = login.address.host + "/" + login.address.database;
  std::string port = std::to_string(login.address.port);
  std::string user = db().UserName("writer");
  std::string count = std::to_string(kEvents);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string password = "ORVEL_TEST_PASSWORD=" + TestDatabase::Password("writer");
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(password.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(SERVER_EVENT_PEER),
                  host.data(),
                  port.data(),
                  user.data(),
                  count.data(),
                  nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, SERVER_EVENT_PEER, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  // The peer writes only once it listens: its first event says so.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Events().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto writer = Connect("writer");
  for (int i = 0; i < kEvents; ++i) {
    writer->WriteArch(Rows(*writer, 1, 1, i), true, U("WRITE_ARCH"));
  }
  std::string heard;
  char buffer[4096];
  while (ssize_t n = read(fds[0], buffer, sizeof buffer)) {
    if (n < 0) break;
    heard.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << heard;
  ASSERT_TRUE(WaitForEvents(2 * kEvents));
  std::string mine;
  for (const Seen& seen : Events()) {
    mine += std::to_string(seen.id) + " " + std::to_string(seen.val) + "\n";
  }
  EXPECT_EQ(heard, mine);
}

// A port of this machine on which nothing listens.
std::uint32_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_P(ServerOnly, RefusedLoginsSayWhy) {
  const pg::ServerLogin& login = db().login();
  const std::string server = login.address.host + ":" + std::to_string(login.address.port);
  const std::uint32_t closed = ClosedPort();
  const std::string writer = db().UserName("writer");
  const std::string right = TestDatabase::Password("writer");
  const std::string wrong = "wrong user name or password";
  struct Case {
    const char* what;
    std::string host;
    std::uint32_t port;
    std::string user, password;
    std::string why;  // the whole text, or its start when `prefix`
    bool prefix = false;
  };
  const std::string here = login.address.host + "/" + login.address.database;
  const std::string missing = login.address.host + "/" + login.address.database + "_missing";
  const Case cases[] = {
      {"wrong password", here, login.address.port, writer, "Wr0ng-pw-7", wrong},
      {"unknown user", here, login.address.port, writer + "_nobody", right, wrong},
      {"missing database", missing, login.address.port, writer, right,
       "there is no database " + login.address.database + "_missing on the server at " + server},
      // The server checks the password first: a stranger learns nothing of
      // its databases.
      {"missing database, wrong password", missing, login.address.port, writer, "Wr0ng-pw-7",
       wrong},
      {"missing database, unknown user", missing, login.address.port, writer + "_nobody", right,
       wrong},
      {"nothing listens", here, closed, writer, right,
       "cannot reach the server at " + login.address.host + ":" + std::to_string(closed) + ": ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ORVELNetLib::ORVELNet client(4);
    client.Host = U(c.host);
    client.Port = c.port;
    client.UserName = U(c.user);
    client.UserPass = U(c.password);
    ASSERT_FALSE(client.CreateSession());
    const std::string why = zelmde_engine::LastOpenFailure();
    if (c.prefix) {
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
      // libpq's reason follows, once, without its own "connection to server at ...".
      EXPECT_GT(why.size(), c.why.size()) << why;
      EXPECT_EQ(why.find("connection to server"), std::string::npos) << why;
    } else {
      EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(why.find(c.password), std::string::npos) << "the text shows the password";
  }
}

INSTANTIATE_TEST_SUITE_P(Server, ServerOnly, ::testing::Values(Store::Postgres), StoreName);

}  // namespace
}  // namespace server_tests
