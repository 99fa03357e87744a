// A fixture for tests that run against both storage backends of the engine:
// each test gets a fresh database (an SQLite file, or a database of its own
// on the PostgreSQL server that scripts/pg_cluster.sh started) with the users
// admin, writer and reader, and orvel-base's RecordingListener hearing every
// notification.
//
// The server comes from ORVEL_PG_HOST, ORVEL_PG_PORT, ORVEL_PG_USER and
// ORVEL_PG_PASSWORD (a login that may create databases and roles). Without
// them the server's cases skip, saying why; with ORVEL_PG_REQUIRED=1 (CI) they
// fail instead.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/orvel-base/recording_listener.h"
#include "stand-ins/zelmde-engine/core/admin.h"
#include "stand-ins/zelmde-engine/postgres/admin.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "tests/support/connect.h"
#include "tests/support/temp_database.h"
#include "tests/support/text.h"

namespace server_tests {

enum class Store { Sqlite, Postgres };

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using test_support::Narrow;
using test_support::U;
using Kind = orvel_base::Received::Kind;

// The time of the first value the server tests write.
inline constexpr std::int64_t kT0 = 1700000000;

// An ARCH table of `count` values of `id`, one second apart from kT0, the
// values base, base + 1, ...
ORVELNetLib::DataTable Rows(ORVELNetLib::ORVELNet& client, int id, int count, double base);

// One received ARCH event: its ID and VAL.
struct Seen {
  int id;
  double val;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend void PrintTo(const Seen& seen, std::ostream* out) { *out << seen.id << ":" << seen.val; }
};

// The ARCH events among `calls` (CliEvent calls, in order), one per event.
std::vector<Seen> ArchiveEvents(const std::vector<orvel_base::Received>& calls);

// How many values of `id` ARCH holds, as `connection` sees them.
std::size_t StoredValues(zelmde_engine::postgres::PgConnection& connection, int id);

// Waits (up to `timeout`) until `events()` holds `count` events and then a
// little for a wrong extra one; true when it holds exactly `count`.
bool WaitForEventCount(const std::function<std::vector<Seen>()>& events, std::size_t count,
                       std::chrono::seconds timeout);

// The server given by the environment, or nullopt.
std::optional<zelmde_engine::postgres::ServerLogin> ServerFromEnvironment();

// Skips (or, under ORVEL_PG_REQUIRED=1, fails) the current test when no
// server is given. Use as: if (!RequireServer()) return;
bool RequireServer();

// One engine database for a test, on either store; removed at the end.
class TestDatabase {
 public:
  explicit TestDatabase(Store store);
  // A database on the given server (a cluster the test started itself).
  explicit TestDatabase(const zelmde_engine::postgres::ServerLogin& server);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Store store() const { return store_; }
  // What a client sets: Host and Port.
  std::u16string host() const;
  std::uint32_t port() const;
  // The login name of a test user ("admin", "writer", "reader"); on the
  // server, names are global, so each database's users carry its name.
  std::string UserName(const std::string& user) const;
  // What a client of test user `user` gives CreateSession.
  test_support::Login Login(const std::string& user, const std::string& password) const;
  test_support::Login Login(const std::string& user) const { return Login(user, Password(user)); }
  // test_support::TempDatabase::Passwords::Plain()'s.
  static std::string Password(const std::string& user) { return user + "-pw"; }
  // The superuser's login for the server's admin API (server only).
  const zelmde_engine::postgres::ServerLogin& login() const { return login_; }
  // A raw libpq connection to the database as test user `user`, or as the
  // superuser for "" (server only); throws what PgConnection::Open throws.
  zelmde_engine::postgres::PgConnection Raw(const std::string& user) const;
  // The database's administration, whichever store holds it, as the
  // server's superuser (the file's owner on SQLite).
  zelmde_engine::Administration& admin() { return *admin_; }
  // An archive table beside ARCH, raising events of its upper-case name.
  void CreateArchiveTable(const std::string& name) { admin_->CreateArchiveTable(name); }
  void PutCalcText(std::int32_t id, const std::string& text) { admin_->PutCalcText(id, text); }
  void DefineProcedure(const std::string& name, const std::string& sql) {
    admin_->DefineProcedure(name, sql);
  }

 private:
  void CreateOnServer();

  Store store_;
  std::optional<test_support::TempDatabase> sqlite_;  // the SQLite store
  zelmde_engine::postgres::ServerLogin login_;
  std::unique_ptr<zelmde_engine::Administration> admin_;
};

class BackendTest : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override;
  void TearDown() override;

  TestDatabase& db() { return *db_; }
  // A connected client of `user`; fails the test if CreateSession fails.
  std::unique_ptr<ORVELNetLib::ORVELNet> Connect(const std::string& user);
  std::unique_ptr<ORVELNetLib::ORVELNet> TryConnect(const std::string& user,
                                                    const std::string& password, bool& opened);
  // TestDatabase::Raw on the test's database.
  zelmde_engine::postgres::PgConnection Raw(const std::string& user) { return db().Raw(user); }
  // StoredValues of `id` as the superuser sees them (server only).
  std::size_t Stored(int id);
  std::vector<orvel_base::Received> Calls(orvel_base::Received::Kind kind) const;
  // The ARCH events received so far.
  std::vector<Seen> Events() const { return ArchiveEvents(Calls(Kind::CliEvent)); }
  // Waits (up to `timeout`) for `count` ARCH events and then a little for a
  // wrong extra one; true when exactly `count` came.
  bool WaitForEvents(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20));
  std::vector<std::string> ErrorTexts() const;
  std::vector<std::int32_t> ErrorCodes() const;

  std::shared_ptr<orvel_base::RecordingListener> listener_ =
      std::make_shared<orvel_base::RecordingListener>();

 private:
  std::unique_ptr<TestDatabase> db_;
  orvel_base::Subscription subscription_;
  std::vector<std::uint32_t> sessions_;
};

// Names the cases "Sqlite" and "Postgres".
std::string StoreName(const ::testing::TestParamInfo<Store>& info);

// The server-only tests: BackendTest on the server.
class ServerTest : public BackendTest {};

}  // namespace server_tests
