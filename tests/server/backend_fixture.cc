/*
 * Runs the same test against an SQLite file or a PostgreSQL database and turns the notifications
 * it raises into values a test can compare. SetUp makes a TestDatabase for the store under test
 * and then subscribes the shared listener. Clients opened through Connect or TryConnect leave
 * their session ids behind for TearDown. Events, ErrorTexts and ErrorCodes are each computed
 * afresh from the calls that listener has recorded. On the server, the generated database name
 * also prefixes the user names, so it must be set before any user is created.
 */
#include "tests/server/backend_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace server_tests {

using zelmde_engine::Role;
namespace pg = zelmde_engine::postgres;

// The listener gets one call per field, so an event is put together across calls: field 0 gives
// the ID, field 2 the VAL, and the last field completes it. With three fields, the calls numbered
// 0, 1 and 2 yield one Seen, pushed at 2. This relies on the calls of one event arriving together
// and in field order.
std::vector<Seen> ArchiveEvents(const std::vector<orvel_base::Received>& calls) {
  std::vector<Seen> out;
  Seen current{};
  for (const auto& call : calls) {
    const auto& e = call.event;
    if (e.Evn != U("ARCH")) continue;
    if (e.FldCurrent == 0) current.id = e.FldValue.vInt;
    if (e.FldCurrent == 2) current.val = e.FldValue.vDouble;
    if (e.FldCurrent == e.FldCount - 1) out.push_back(current);
  }
  return out;
}

ORVELNetLib::DataTable Rows(ORVELNetLib::ORVELNet& client, int id, int count, double base) {
  using ORVELNetLib::CellType;
  ORVELNetLib::DataTable table(U("ARCH"));
  table.Columns().Add(U("ID"), CellType::Int32);
  table.Columns().Add(U("DT"), CellType::DateTime);
  table.Columns().Add(U("VAL"), CellType::Double);
  for (int i = 0; i < count; ++i) {
    auto row = table.NewRow();
    row.Set(0, static_cast<std::int32_t>(id));
    // With count 3 and base 10, the rows hold 10, 11 and 12 at 1700000000, 1700000001 and
    // 1700000002.
    row.Set(1, client.UnixTimeToDateTime(kT0 + i));
    row.Set(2, base + i);
  }
  return table;
}

std::optional<pg::ServerLogin> ServerFromEnvironment() {
  const char* host = std::getenv("ORVEL_PG_HOST");
  const char* port = std::getenv("ORVEL_PG_PORT");
  const char* user = std::getenv("ORVEL_PG_USER");
  const char* password = std::getenv("ORVEL_PG_PASSWORD");
  // An empty host or port counts as unset, while an empty user or password is accepted as given.
  if (!host || !port || !user || !password || !*host || !*port) return std::nullopt;
  pg::ServerLogin login;
  login.address.host = host;
  login.address.port = static_cast<std::uint32_t>(std::strtoul(port, nullptr, 10));
  login.user = user;
  login.password = password;
  return login;
}

// ADD_FAILURE doesn't leave the function, so the result is false whether the test is to skip or to
// fail, and the caller has to stop by itself.
bool RequireServer() {
  if (ServerFromEnvironment()) return true;
  const char* required = std::getenv("ORVEL_PG_REQUIRED");
  if (required && std::string(required) == "1") {
    ADD_FAILURE() << "ORVEL_PG_REQUIRED=1 but no server: set ORVEL_PG_HOST, ORVEL_PG_PORT, "
                     "ORVEL_PG_USER, ORVEL_PG_PASSWORD (scripts/pg_cluster.sh run ...)";
  }
  return false;
}

namespace {

// Each test process makes its own databases: a name unique on the server.
std::string NewDatabaseName() {
  // The process id keeps parallel test processes apart and the counter keeps apart the databases
  // within one; process 4321 starts with ot_4321_1.
  static std::atomic<int> counter{0};
  return "ot_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

zelmde_engine::AdminLogin AdminLoginOf(const pg::ServerLogin& login) {
  return {login.address.host + "/" + login.address.database, login.address.port, login.user,
          login.password};
}

}  // namespace

TestDatabase::TestDatabase(Store store) : store_(store) {
  if (store == Store::Sqlite) {
    // The plain passwords are Password(user)'s.
    sqlite_.emplace(test_support::TempDatabase::Passwords::Plain(), "orvelnet-server-tests");
    admin_ = zelmde_engine::AdministrationFor({sqlite_->File().string(), 0, "", ""});
    return;
  }
  // Needs the server variables to be set, since the optional is dereferenced unchecked;
  // BackendTest::SetUp calls RequireServer first.
  login_ = *ServerFromEnvironment();
  login_.address.database = NewDatabaseName();
  CreateOnServer();
}

TestDatabase::TestDatabase(const pg::ServerLogin& server) : store_(Store::Postgres) {
  login_ = server;
  login_.address.database = NewDatabaseName();
  CreateOnServer();
}

void TestDatabase::CreateOnServer() {
  // The administration is bound to the database name in login_, so both constructors set that name
  // before calling this.
  admin_ = zelmde_engine::AdministrationFor(AdminLoginOf(login_));
  admin_->CreateDatabase(UserName("admin"), Password("admin"));
  admin_->AddUser(UserName("writer"), Password("writer"), Role::Writer);
  admin_->AddUser(UserName("reader"), Password("reader"), Role::Reader);
}

TestDatabase::~TestDatabase() {
  if (store_ != Store::Postgres) return;
  // An exception leaving a destructor would end the whole test process, so a failed drop is
  // swallowed.
  try {
    admin_->DropDatabase();
  } catch (const std::exception&) {
    // The cluster is thrown away after the run.
  }
}

std::u16string TestDatabase::host() const {
  if (store_ == Store::Sqlite) return U(sqlite_->File().string());
  return U(login_.address.host + "/" + login_.address.database);
}

std::uint32_t TestDatabase::port() const {
  return store_ == Store::Sqlite ? 0 : login_.address.port;
}

test_support::Login TestDatabase::Login(const std::string& user,
                                        const std::string& password) const {
  return {host(), port(), UserName(user), password, 16};
}

std::string TestDatabase::UserName(const std::string& user) const {
  // In database ot_4321_1, reader becomes ot_4321_1_u_reader.
  return store_ == Store::Sqlite ? user : login_.address.database + "_u_" + user;
}

std::size_t StoredValues(zelmde_engine::postgres::PgConnection& connection, int id) {
  zelmde_engine::postgres::PgParams params;
  params.Int4(id);
  // A count without GROUP BY returns exactly one row, so cell 0, 0 exists even when no value
  // matches.
  return std::stoull(
      connection.Exec("SELECT count(*) FROM arch WHERE id = $1", params, true).Text(0, 0));
}

zelmde_engine::postgres::PgConnection TestDatabase::Raw(const std::string& user) const {
  namespace pg = zelmde_engine::postgres;
  // The superuser's name is used as it stands, without the database prefix that UserName adds.
  if (user.empty()) {
    return pg::PgConnection::Open(pg::ConnectOptions(login_.address, login_.user, login_.password));
  }
  return pg::PgConnection::Open(pg::ConnectOptions(login_.address, UserName(user), Password(user)));
}

void BackendTest::SetUp() {
  if (GetParam() == Store::Postgres && !RequireServer()) {
    // GTEST_SKIP returns from SetUp, so db_ stays null and the body doesn't run. A failure already
    // added by RequireServer still makes the test fail.
    GTEST_SKIP() << "no PostgreSQL server: set ORVEL_PG_HOST, ORVEL_PG_PORT, ORVEL_PG_USER and "
                    "ORVEL_PG_PASSWORD, or run under scripts/pg_cluster.sh run";
  }
  db_ = std::make_unique<TestDatabase>(GetParam());
  subscription_ = orvel_base::Listen(listener_);
}

void BackendTest::TearDown() {
  // Sessions close before the database goes, because PostgreSQL refuses a plain DROP DATABASE
  // while others are connected. After a skipped SetUp the list is empty and resetting the null db_
  // does nothing.
  for (std::uint32_t id : sessions_) MDESesClose(id);
  subscription_.Reset();
  db_.reset();
}

std::unique_ptr<ORVELNetLib::ORVELNet> BackendTest::TryConnect(const std::string& user,
                                                               const std::string& password,
                                                               bool& opened) {
  auto client = test_support::TryConnect(db_->Login(user, password), opened);
  if (opened) sessions_.push_back(client->SessId);
  return client;
}

std::unique_ptr<ORVELNetLib::ORVELNet> BackendTest::Connect(const std::string& user) {
  bool opened = false;
  auto client = TryConnect(user, TestDatabase::Password(user), opened);
  EXPECT_TRUE(opened) << user;
  return client;
}

std::size_t BackendTest::Stored(int id) {
  zelmde_engine::postgres::PgConnection super = Raw("");
  return StoredValues(super, id);
}

bool WaitForEventCount(const std::function<std::vector<Seen>()>& events, std::size_t count,
                       std::chrono::seconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The loop also ends when more than count events are there, which the final comparison then
  // rejects. With count 0 it doesn't run at all, so the call checks that nothing arrives during
  // the pause below.
  while (events().size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong extra one
  return events().size() == count;
}

bool BackendTest::WaitForEvents(std::size_t count, std::chrono::seconds timeout) {
  return WaitForEventCount([this] { return Events(); }, count, timeout);
}

std::vector<orvel_base::Received> BackendTest::Calls(orvel_base::Received::Kind kind) const {
  std::vector<orvel_base::Received> out;
  for (const auto& call : listener_->Calls()) {
    if (call.kind == kind) out.push_back(call);
  }
  return out;
}

std::vector<std::string> BackendTest::ErrorTexts() const {
  std::vector<std::string> out;
  for (const auto& call : Calls(orvel_base::Received::Kind::Error)) {
    out.push_back(Narrow(call.text));
  }
  return out;
}

// Uses the same filter and order as ErrorTexts, so index i means the same error in both as long as
// the listener's calls haven't changed in between.
std::vector<std::int32_t> BackendTest::ErrorCodes() const {
  std::vector<std::int32_t> out;
  for (const auto& call : Calls(orvel_base::Received::Kind::Error)) out.push_back(call.err);
  return out;
}

// GoogleTest accepts only letters, digits and underscores in these names.
std::string StoreName(const ::testing::TestParamInfo<Store>& info) {
  return info.param == Store::Sqlite ? "Sqlite" : "Postgres";
}

}  // namespace server_tests
