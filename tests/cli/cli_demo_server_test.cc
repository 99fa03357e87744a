// orvel demo on a PostgreSQL server (ORVEL_PG_HOST/PORT/USER/PASSWORD, as the
// server tests): the same tour as on SQLite, in a database of its own that is
// gone with its roles afterwards.
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/server_address.h"
#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

namespace pg = zelmde_engine::postgres;

// Runs the demo tour against a PostgreSQL server named by environment variables and checks that
// nothing of it stays behind. The fixture reads the server's address once in SetUp and skips or
// fails the test when there is none, so test bodies can rely on it. Each test runs the demo, takes
// the name of the demo's database from its output, and asks the server over a separate connection
// whether anything by that name is left. One test needs no server and uses the plain fixture.
struct Server {
  std::string host, port, user, password;
};

std::optional<Server> ServerFromEnvironment() {
  const char* host = std::getenv("ORVEL_PG_HOST");
  const char* port = std::getenv("ORVEL_PG_PORT");
  const char* user = std::getenv("ORVEL_PG_USER");
  const char* password = std::getenv("ORVEL_PG_PASSWORD");
  // The pointers are tested before any string is built, since a std::string must not be made from
  // null. Host and port must also be non-empty; user and password only have to be set.
  if (!host || !port || !user || !password || !*host || !*port) return std::nullopt;
  return Server{host, port, user, password};
}

class DemoOnServer : public OrvelCli {
 protected:
  // The base fixture comes first, as it prepares the folder and database that the helpers use.
  // Both FAIL and GTEST_SKIP in SetUp keep the test body from running. ORVEL_PG_REQUIRED=1 turns a
  // silent skip into a failure, for runs where a server is expected.
  void SetUp() override {
    OrvelCli::SetUp();
    server_ = ServerFromEnvironment();
    if (server_) return;
    const char* required = std::getenv("ORVEL_PG_REQUIRED");
    if (required && std::string(required) == "1") {
      FAIL() << "ORVEL_PG_REQUIRED=1 but no server: set ORVEL_PG_HOST, ORVEL_PG_PORT, "
                "ORVEL_PG_USER, ORVEL_PG_PASSWORD (scripts/pg_cluster.sh run ...)";
    }
    GTEST_SKIP() << "no PostgreSQL server: set ORVEL_PG_HOST, ORVEL_PG_PORT, ORVEL_PG_USER and "
                    "ORVEL_PG_PASSWORD, or run under scripts/pg_cluster.sh run";
  }

  // Takes the password to log in with, so a test can pass a wrong one, while the output is
  // searched for the server's real one. The final false leaves out --db, because the demo makes
  // its own database.
  ProcessResult Demo(const std::string& password) {
    ProcessOptions options;
    options.env = Env();
    options.env["ORVEL_PASSWORD"] = password;
    ProcessResult result =
        Orvel({"demo", "--host", server_->host, "--port", server_->port, "--user", server_->user},
              options, false);
    EXPECT_EQ(result.out.find(server_->password), std::string::npos) << "stdout shows a password";
    EXPECT_EQ(result.err.find(server_->password), std::string::npos) << "stderr shows a password";
    return result;
  }

  // How many databases and roles on the server carry `name`.
  std::string LeftOnServer(const std::string& name) {
    pg::ServerAddress address;
    address.host = server_->host;
    address.port = static_cast<std::uint32_t>(std::stoul(server_->port));
    // Connects to the maintenance database, since the one being asked about should no longer
    // exist.
    address.database = "postgres";
    pg::PgConnection server =
        pg::PgConnection::Open(pg::ConnectOptions(address, server_->user, server_->password));
    // The name goes into the query without escaping, so callers may pass only what their pattern
    // of lower-case letters, digits and underscores has matched.
    const std::string quoted = "'" + name + "'";  // a name of [a-z0-9_] only
    return server
        .Exec(("SELECT (SELECT count(*) FROM pg_database WHERE datname = " + quoted +
               ") + (SELECT count(*) FROM pg_roles WHERE starts_with(rolname, " + quoted + "))")
                  .c_str())
        .Text(0, 0);
  }

  // Set by SetUp. Demo and LeftOnServer use it without a check, which holds because no test body
  // runs while it is empty.
  std::optional<Server> server_;
};

TEST_F(DemoOnServer, RunsEveryStepInItsOwnDatabaseAndDropsIt) {
  const ProcessResult result = Demo(server_->password);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("over the engine on a PostgreSQL server"), std::string::npos);
  EXPECT_EQ(result.out.find("FAILED"), std::string::npos) << result.out;
  // The same steps as on SQLite.
  const ProcessResult embedded = Orvel({"demo"}, false);
  ASSERT_EQ(embedded.exitStatus, 0) << embedded.out;
  const std::regex passed("orvel demo: all ([0-9]+) steps passed");
  std::smatch onServer, onFile;
  ASSERT_TRUE(std::regex_search(result.out, onServer, passed)) << result.out;
  ASSERT_TRUE(std::regex_search(embedded.out, onFile, passed)) << embedded.out;
  // The step count is compared between the two runs rather than with a fixed number, so adding a
  // step to the tour needs no change here.
  EXPECT_EQ(onServer[1].str(), onFile[1].str());

  std::smatch database;
  // The slash before the name ties the match to the server address in the output; the group
  // captures the name without it.
  ASSERT_TRUE(std::regex_search(result.out, database, std::regex("/(orvel_demo_[a-z0-9_]+)")))
      << result.out;
  // Databases must match the name exactly, but roles only have to start with it, so "0" also rules
  // out roles named with a suffix.
  EXPECT_EQ(LeftOnServer(database[1].str()), "0") << database[1].str() << " is still on the server";
}

TEST_F(DemoOnServer, AWrongLoginFailsAndLeavesNothing) {
  const ProcessResult result = Demo("not the password");
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.out.find("FAILED"), std::string::npos) << result.out;
  std::smatch database;
  // After a failed login the output may not mention a database at all. The server is asked only if
  // it does.
  if (std::regex_search(result.out, database, std::regex("(orvel_demo_[a-z0-9_]+)"))) {
    EXPECT_EQ(LeftOnServer(database[1].str()), "0");
  }
}

// No server needed: refused before any connection.
TEST_F(OrvelCli, DemoRefusesANamedServerDatabase) {
  // The demo drops its database at the end, so it only ever uses one it made.
  const ProcessResult result =
      Orvel({"demo", "--host", "127.0.0.1/orvel", "--port", "5432"}, false);
  // Status 2 marks a refused argument, here the database name after the slash in --host.
  EXPECT_EQ(result.exitStatus, 2) << result.out << result.err;
  EXPECT_NE(result.err.find("makes its own database"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace orvel_test
