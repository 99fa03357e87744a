// A real server restart (pg_ctl restart -m fast) during a block and during a
// durable subscription, and a copy of the server started as a detached
// standby. Restarting the cluster the other server tests share would break
// them, so each test here starts a private cluster of its own with
// scripts/pg_cluster.sh and stops it again however the test ends.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "stand-ins/zelmde-engine/core/diagnostics.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/server_connect.h"
#include "tests/server/backend_fixture.h"

namespace server_tests {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using Kind = orvel_base::Received::Kind;
namespace pg = zelmde_engine::postgres;

// Runs a shell command; its exit status, with stdout and stderr in `output`.
int Shell(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PgBin() {
  const char* bin = std::getenv("ORVEL_PG_BIN");
  return bin && *bin ? bin : "/usr/lib/postgresql/15/bin";
}

// A loopback port nobody listens on now (the server's bind is the check).
std::uint32_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint32_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// A cluster of the test's own, from `pg_cluster.sh start`; stopped and
// removed on destruction.
class PrivateCluster {
 public:
  // Nullptr (with the reason in `error`) when it does not start.
  static std::unique_ptr<PrivateCluster> Start(std::string& error) {
    std::string output;
    // A test installs nothing: without the server it skips (or fails in CI).
    int status = Shell("ORVEL_SKIP_DEPS=1 bash '" PG_CLUSTER_SCRIPT "' start", output);
    std::unique_ptr<PrivateCluster> cluster(new PrivateCluster);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("export ", 0) != 0) continue;
      std::istringstream words(line.substr(7));
      for (std::string word; words >> word;) {
        auto eq = word.find('=');
        if (eq == std::string::npos) continue;
        std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        // The script quotes with %q; our values need no quoting, so any
        // quoting means a value this parser would get wrong.
        if (value.find_first_of("'\"\\$") != std::string::npos) {
          error = "unexpected quoting in: " + line;
          return nullptr;
        }
        if (key == "ORVEL_PG_HOST") cluster->login_.address.host = value;
        if (key == "ORVEL_PG_PORT") {
          cluster->login_.address.port = static_cast<std::uint32_t>(std::stoul(value));
        }
        if (key == "ORVEL_PG_USER") cluster->login_.user = value;
        if (key == "ORVEL_PG_PASSWORD") cluster->login_.password = value;
        if (key == "ORVEL_PG_DIR") cluster->dir_ = value;
      }
    }
    if (status != 0 || cluster->dir_.empty() || cluster->login_.address.port == 0) {
      // Whatever did start goes again.
      error = "pg_cluster.sh start failed (" + std::to_string(status) + "): " + output;
      return nullptr;
    }
    return cluster;
  }

  ~PrivateCluster() {
    if (dir_.empty()) return;
    std::string ignored;
    if (copyPort_ != 0) Shell(AsOwner() + PgCtl("copy") + "-m immediate -w stop", ignored);
    Shell("bash '" PG_CLUSTER_SCRIPT "' stop '" + dir_ + "'", ignored);
  }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  const pg::ServerLogin& login() const { return login_; }

  // pg_ctl restart -m fast (or -m immediate: a crash, recovered from the
  // WAL at the start), as the user the server runs as; true once the server
  // accepts connections again.
  bool Restart(std::string& output, const char* mode = "fast") const {
    return Shell(AsOwner() + PgCtl("data") + "-m " + mode + " -w -t 60 restart", output) == 0;
  }

  // Stops the server, copies its data folder with standby.signal and no
  // primary_conninfo, and starts both: the copy is a standby that receives
  // nothing, as a primary cut off and demoted is until it is rewound. The
  // copy's port, or 0 (with the reason in `output`).
  std::uint32_t StartDetachedCopy(std::string& output) {
    const std::string owner = AsOwner();
    if (Shell(owner + PgCtl("data") + "-m fast -w -t 60 stop", output) != 0 ||
        Shell(owner + "cp -a '" + dir_ + "/data' '" + dir_ + "/copy'", output) != 0 ||
        Shell(owner + "touch '" + dir_ + "/copy/standby.signal'", output) != 0 ||
        Shell(owner + PgCtl("data") + "-o '-p " + std::to_string(login_.address.port) +
                  "' -w -t 60 start",
              output) != 0) {
      return 0;
    }
    for (int attempt = 0; attempt < 5 && copyPort_ == 0; ++attempt) {
      const std::uint32_t port = FreePort();
      if (Shell(owner + PgCtl("copy") + "-o '-p " + std::to_string(port) + "' -w -t 60 start",
                output) == 0) {
        copyPort_ = port;
      }
    }
    return copyPort_;
  }

 private:
  PrivateCluster() = default;

  static std::string AsOwner() { return geteuid() == 0 ? "runuser -u orvelpg -- " : ""; }
  // pg_ctl on the data folder `data` of the cluster's folder, its log beside.
  std::string PgCtl(const std::string& data) const {
    const std::string log = data == "data" ? "server" : data;
    return "'" + PgBin() + "/pg_ctl' -D '" + dir_ + "/" + data + "' -l '" + dir_ + "/" + log +
           ".log' ";
  }

  pg::ServerLogin login_;
  std::string dir_;
  std::uint32_t copyPort_ = 0;  // the detached copy's, once it runs
};

class ServerRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(PgBin() + "/initdb")) {
      const char* required = std::getenv("ORVEL_PG_REQUIRED");
      if (required && std::string(required) == "1") {
        FAIL() << "ORVEL_PG_REQUIRED=1 but no PostgreSQL server in " << PgBin();
      }
      GTEST_SKIP() << "no PostgreSQL server in " << PgBin() << " (scripts/deps.sh test)";
    }
    std::string error;
    cluster_ = PrivateCluster::Start(error);
    ASSERT_TRUE(cluster_) << error;
    db_ = std::make_unique<TestDatabase>(cluster_->login());
    subscription_ = orvel_base::Listen(listener_);
  }

  void TearDown() override {
    if (restarter_.joinable()) restarter_.join();
    for (std::uint32_t id : sessions_) MDESesClose(id);
    subscription_.Reset();
    db_.reset();
    cluster_.reset();
  }

  std::unique_ptr<ORVELNetLib::ORVELNet> Connect(const std::string& user) {
    auto client = std::make_unique<ORVELNetLib::ORVELNet>(16);
    client->Host = db_->host();
    client->Port = db_->port();
    client->UserName = U(db_->UserName(user));
    client->UserPass = U(TestDatabase::Password(user));
    bool opened = client->CreateSession();
    EXPECT_TRUE(opened) << user;
    if (opened) sessions_.push_back(client->SessId);
    return client;
  }

  // Restarts the server in the background, after `delay`.
  void RestartLater(std::chrono::milliseconds delay) {
    restarter_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      restarted_ = cluster_->Restart(restartOutput_);
    });
  }
  // Waits for the restart to end; pg_ctl's own -t bounds it.
  void AwaitRestart() {
    restarter_.join();
    ASSERT_TRUE(restarted_) << restartOutput_;
  }

  std::vector<orvel_base::Received> Calls(Kind kind) const {
    std::vector<orvel_base::Received> out;
    for (const auto& call : listener_->Calls()) {
      if (call.kind == kind) out.push_back(call);
    }
    return out;
  }
  bool WaitFor(Kind kind, std::size_t count, std::chrono::seconds timeout) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (Calls(kind).size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Calls(kind).size() >= count;
  }
  std::vector<Seen> Events() const { return ArchiveEvents(Calls(Kind::CliEvent)); }
  bool WaitForEvents(std::size_t count) const {
    return WaitForEventCount([this] { return Events(); }, count, std::chrono::seconds(20));
  }
  // A raw connection to the test's database as the superuser.
  pg::PgConnection Super() const { return db_->Raw(""); }
  PrivateCluster& cluster() { return *cluster_; }
  TestDatabase& db() { return *db_; }
  bool Crash(std::string& output) const { return cluster_->Restart(output, "immediate"); }
  std::size_t Stored(int id) const {
    pg::PgConnection super = Super();
    return StoredValues(super, id);
  }

  // The rows stored of each id from `first` up.
  std::map<int, std::size_t> StoredFrom(int first) const {
    pg::PgConnection super = Super();
    pg::PgParams params;
    params.Int4(first);
    pg::PgResult counts =
        super.Exec("SELECT id, count(*) FROM arch WHERE id >= $1 GROUP BY id", params, true);
    std::map<int, std::size_t> out;
    for (int row = 0; row < counts.Rows(); ++row) {
      out[std::stoi(counts.Text(row, 0))] = std::stoull(counts.Text(row, 1));
    }
    return out;
  }

  std::shared_ptr<orvel_base::RecordingListener> listener_ =
      std::make_shared<orvel_base::RecordingListener>();

 private:
  std::unique_ptr<PrivateCluster> cluster_;
  std::unique_ptr<TestDatabase> db_;
  orvel_base::Subscription subscription_;
  std::vector<std::uint32_t> sessions_;
  std::thread restarter_;
  bool restarted_ = false;
  std::string restartOutput_;
};

TEST_F(ServerRestart, DuringABlockCommitsNothingOfItAbortsAtOnceAndReconnects) {
  constexpr int kRows = 20000;
  constexpr int kFirstId = 1000;  // block n writes the id kFirstId + n alone
  auto writer = Connect("writer");
  RestartLater(std::chrono::milliseconds(150));
  auto started = std::chrono::steady_clock::now();
  int blocks = 0;
  // Long enough that the restart meets it half way.
  for (; blocks < 50 && Calls(Kind::SessionAbort).empty(); ++blocks) {
    writer->WriteArch(Rows(*writer, kFirstId + blocks, kRows, blocks * 100000.0), true,
                      U("WRITE_ARCH"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_NO_FATAL_FAILURE(AwaitRestart());
  auto aborts = Calls(Kind::SessionAbort);
  ASSERT_EQ(aborts.size(), 1u) << "after " << blocks << " blocks";
  EXPECT_EQ(aborts[0].sesid, writer->SessId);
  EXPECT_EQ(Calls(Kind::ObjectAbort).size(), 2u) << "the database and the event object";
  auto ends = Calls(Kind::BlockEnd);
  ASSERT_EQ(ends.size(), static_cast<std::size_t>(blocks)) << "one end for each block";
  EXPECT_FALSE(ends.back().flag) << "the interrupted block is not committed";
  // Each block is stored whole exactly when it was reported committed: a
  // block lost after its commit, or one half stored, shows as its own id.
  // Only the interrupted block may have been cut after its COMMIT went out;
  // then the engine says its outcome is unknown, and it is whole or absent.
  bool lastUnknown = false;
  for (const auto& error : Calls(Kind::Error)) {
    lastUnknown = lastUnknown ||
                  test_support::Narrow(error.text).find("the outcome of the commit is unknown") !=
                      std::string::npos;
  }
  std::map<int, std::size_t> stored = StoredFrom(kFirstId);
  for (int block = 0; block < blocks; ++block) {
    SCOPED_TRACE("block " + std::to_string(block) + " of " + std::to_string(blocks));
    std::size_t expected = ends[static_cast<std::size_t>(block)].flag ? kRows : 0;
    if (block == blocks - 1 && lastUnknown && stored[kFirstId + block] == kRows) continue;
    EXPECT_EQ(stored[kFirstId + block], expected);
  }
  EXPECT_LE(stored.size(), static_cast<std::size_t>(blocks)) << "no rows of any other id";

  // The server is back: a new session works at once.
  listener_->Clear();
  auto again = Connect("writer");
  again->WriteArch(Rows(*again, 8, 3, 0), true, U("WRITE_ARCH"));
  EXPECT_EQ(Stored(8), 3u);
  EXPECT_TRUE(Calls(Kind::Error).empty());
}

// The subscriber's cursor lives in the database and survives the restart:
// on its return it receives what was committed meanwhile, then new events,
// each once and in order, and nothing it had before.
TEST_F(ServerRestart, ADurableSubscriberLosesAndDoublesNothing) {
  auto writer = Connect("writer");
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  writer->WriteArch(Rows(*writer, 1, 3, 0), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(3));
  EXPECT_EQ(Events(), (std::vector<Seen>{{1, 0}, {1, 1}, {1, 2}}));

  auto started = std::chrono::steady_clock::now();
  RestartLater(std::chrono::milliseconds(0));
  // The listening session notices by itself, without being used.
  ASSERT_TRUE(WaitFor(Kind::SessionAbort, 1, std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(Calls(Kind::SessionAbort)[0].sesid, reader->SessId);
  ASSERT_NO_FATAL_FAILURE(AwaitRestart());

  listener_->Clear();
  auto writer2 = Connect("writer");
  writer2->WriteArch(Rows(*writer2, 2, 2, 10), true, U("WRITE_ARCH"));  // while it is away
  auto reader2 = Connect("reader");
  reader2->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  ASSERT_TRUE(WaitForEvents(2));
  for (int block = 0; block < 4; ++block) {
    writer2->WriteArch(Rows(*writer2, 3, 1, 20 + block), true, U("WRITE_ARCH"));
  }
  ASSERT_TRUE(WaitForEvents(6));
  EXPECT_EQ(Events(), (std::vector<Seen>{{2, 10}, {2, 11}, {3, 20}, {3, 21}, {3, 22}, {3, 23}}));
  EXPECT_TRUE(Calls(Kind::Error).empty());
}

// The restart meets a writer and the events still on their way: what the
// subscriber heard before it and after it together are every event that was
// stored, once, in commit order.
TEST_F(ServerRestart, EventsInFlightAtTheRestartArriveOnceAfterIt) {
  auto writer = Connect("writer");
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  RestartLater(std::chrono::milliseconds(100));
  // One row a block, each of its own id, until the restart cuts the writer off.
  for (int block = 0; block < 5000 && Calls(Kind::SessionAbort).size() < 2; ++block) {
    writer->WriteArch(Rows(*writer, 100 + block, 1, block), true, U("WRITE_ARCH"));
  }
  ASSERT_TRUE(WaitFor(Kind::SessionAbort, 2, std::chrono::seconds(10)));
  ASSERT_NO_FATAL_FAILURE(AwaitRestart());
  std::vector<Seen> heard = Events();
  listener_->Clear();
  std::vector<Seen> want;
  {
    pg::PgConnection super = Super();
    pg::PgResult stored = super.Exec("SELECT id, val FROM arch ORDER BY id");
    for (int r = 0; r < stored.Rows(); ++r) {
      want.push_back({std::stoi(stored.Text(r, 0)), std::stod(stored.Text(r, 1))});
    }
  }
  ASSERT_GT(want.size(), 0u);
  auto writer2 = Connect("writer");
  auto reader2 = Connect("reader");
  reader2->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  writer2->WriteArch(Rows(*writer2, 1, 1, -1), true, U("WRITE_ARCH"));  // the last one
  want.push_back({1, -1});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((Events().empty() || Events().back() != Seen{1, -1}) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong extra one
  std::vector<Seen> after = Events();
  SCOPED_TRACE(testing::Message() << heard.size() << " heard before the restart, " << after.size()
                                  << " after");
  heard.insert(heard.end(), after.begin(), after.end());
  // As lines, so that a failure shows where the two part.
  auto lines = [](const std::vector<Seen>& events) {
    std::string out;
    for (const Seen& seen : events) out += testing::PrintToString(seen) + "\n";
    return out;
  };
  EXPECT_EQ(lines(heard), lines(want));
}

// A crash (an immediate shutdown) costs no event numbers: a durable
// subscriber that was away during it receives the events from before and
// after it with no notice of a loss.
TEST_F(ServerRestart, ACrashLeavesNoGapInTheEventNumbers) {
  {
    auto reader = Connect("reader");
    reader->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
    reader->CloseSession();
  }
  {
    auto writer = Connect("writer");
    writer->WriteArch(Rows(*writer, 1, 1, 0), true, U("WRITE_ARCH"));
    writer->WriteArch(Rows(*writer, 1, 1, 1), true, U("WRITE_ARCH"));
    writer->CloseSession();
  }
  std::string output;
  ASSERT_TRUE(Crash(output)) << output;
  listener_->Clear();
  auto writer = Connect("writer");
  writer->WriteArch(Rows(*writer, 2, 1, 2), true, U("WRITE_ARCH"));
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  ASSERT_TRUE(WaitForEvents(3));
  EXPECT_EQ(Events(), (std::vector<Seen>{{1, 0}, {1, 1}, {2, 2}}));
  for (const auto& call : Calls(Kind::CliEvent)) {
    EXPECT_NE(call.event.Evn, U("ZELMDE_EVENTS_LOST")) << call.event.FldValue.vInt;
  }
}

// The server keeps one queue of notifications for all its listeners, and a
// listener that never reads its own holds the queue back for everyone until
// it fills and every commit that notifies fails. A session's event client
// that never subscribes, and a subscriber's reader of cursors, must not
// listen. In a private cluster no other test's listeners hold the queue.
TEST_F(ServerRestart, ASessionThatNeverSubscribesHoldsNoNotificationsBack) {
  auto idle = Connect("reader");  // its event client object never subscribes
  pg::PgConnection super = Super();
  // More than a listener's socket buffers take, each in its own transaction.
  for (int i = 0; i < 4000; ++i) {
    super.Exec("SELECT pg_notify('zelmde_events', repeat('x', 7000))");
  }
  std::string usage;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    usage = super.Exec("SELECT pg_notification_queue_usage() = 0").Text(0, 0);
    if (usage == "t") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(usage, "t") << "a listener holds the notification queue back";
  idle->CloseSession();
}

// A primary cut off by a partition is demoted to a standby that still holds
// the blocks it committed alone (their writers were told the outcome is
// unknown), and it takes logins until it is rewound. Here a copy of the
// server plays it: it lacks what the primary stored after the copy, so a
// read shows which of the two answered.
class ServerDetachedStandby : public ServerRestart {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerRestart::SetUp());
    if (IsSkipped()) return;
    std::string output;
    copyPort_ = cluster().StartDetachedCopy(output);
    ASSERT_NE(copyPort_, 0u) << output;
    auto writer = Connect("writer");
    writer->WriteArch(Rows(*writer, 2, 2, 0), true, U("WRITE_ARCH"));  // the primary alone
    ASSERT_EQ(Stored(2), 2u);
  }

  // "copy,primary/database?standby": libpq's prefer-standby takes the copy.
  std::string Host(bool primaryToo) {
    const std::string one = "127.0.0.1:" + std::to_string(copyPort_);
    const std::string primary = "127.0.0.1:" + std::to_string(db_port());
    return one + "," + (primaryToo ? primary : one) + "/" + database() + "?standby";
  }
  std::uint32_t db_port() { return db().port(); }
  std::string database() {
    const std::string host = Narrow(db().host());
    return host.substr(host.find('/') + 1);
  }

  std::uint32_t copyPort_ = 0;
};

TEST_F(ServerDetachedStandby, AReaderPreferringAStandbyReadsFromThePrimaryInstead) {
  const std::string user = db().UserName("reader");
  const std::string password = TestDatabase::Password("reader");
  ORVELNetLib::ORVELNet reader(16);
  reader.Host = U(Host(true));
  reader.Port = db_port();
  reader.UserName = U(user);
  reader.UserPass = U(password);
  ASSERT_TRUE(reader.CreateSession()) << zelmde_engine::LastOpenFailure();
  // The login's own connection, which the first read takes.
  DataTable read = reader.SQLQuery(
      u"SELECT CASE WHEN pg_is_in_recovery() THEN 1 ELSE 0 END AS S, "
      u"CAST(count(*) AS INTEGER) AS N FROM ARCH WHERE ID = 2",
      u"READ");
  ASSERT_EQ(read.Rows().Count(), 1u);
  EXPECT_EQ(read.Rows()[0].Get<std::int32_t>(0), 0) << "read on the detached standby";
  EXPECT_EQ(read.Rows()[0].Get<std::int32_t>(1), 2);
  reader.CloseSession();

  // A connection a reader's session opens later (another object's, or after
  // its server went) is checked as well.
  const pg::ServerAddress address = pg::ParseServerHost(Host(true), db_port());
  pg::PgConnection later =
      pg::ConnectToServer(address, user, password, pg::ServerTarget::kStandbyIfAny);
  EXPECT_EQ(later.Exec("SELECT pg_is_in_recovery()").Text(0, 0), "f");
}

// With no server but detached standbys a reader is refused, and told why.
TEST_F(ServerDetachedStandby, AReaderFindingOnlyDetachedStandbysIsRefused) {
  ORVELNetLib::ORVELNet reader(16);
  reader.Host = U(Host(false));
  reader.Port = db_port();
  reader.UserName = U(db().UserName("reader"));
  reader.UserPass = U(TestDatabase::Password("reader"));
  ASSERT_FALSE(reader.CreateSession());
  const std::string why = zelmde_engine::LastOpenFailure();
  EXPECT_NE(why.find("can serve reads now: the standbys that answer have received nothing"),
            std::string::npos)
      << why;
}

}  // namespace
}  // namespace server_tests
