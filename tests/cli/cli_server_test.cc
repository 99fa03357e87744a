// orvel's user and sql commands against a PostgreSQL server, as an operator runs
// them: the server comes from ORVEL_PG_HOST, ORVEL_PG_PORT, ORVEL_PG_USER and
// ORVEL_PG_PASSWORD (scripts/pg_cluster.sh run ...). Without them the cases
// skip; under ORVEL_PG_REQUIRED=1 they fail.
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/server_address.h"
#include "tests/cli/cli_fixture.h"
#include "tools/delay_proxy/delay_proxy.h"

namespace orvel_test {
namespace {

namespace pg = zelmde_engine::postgres;

// Runs the orvel binary against a live server, with a database of its own for each test. SetUp
// reads the connection variables, where an empty one counts as unset, then names the database and
// has orvel init create it. Commands go through Server, which adds the address and login, while
// direct connections prepare or inspect what orvel itself does not show. Roles outlive a database,
// so UserName records each login name it hands out and TearDown drops the database first and the
// roles after it.
const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

class OrvelServerCli : public OrvelCli {
 protected:
  void SetUp() override {
    // Variable gives null for an unset name, which a std::string must not be built from, so a
    // missing setting becomes an empty string for the check below.
    host_ = Variable("ORVEL_PG_HOST") ? Variable("ORVEL_PG_HOST") : "";
    port_ = Variable("ORVEL_PG_PORT") ? Variable("ORVEL_PG_PORT") : "";
    super_ = Variable("ORVEL_PG_USER") ? Variable("ORVEL_PG_USER") : "";
    superPassword_ = Variable("ORVEL_PG_PASSWORD") ? Variable("ORVEL_PG_PASSWORD") : "";
    // Both FAIL and GTEST_SKIP return from SetUp here, before database_ has a value. TearDown
    // still runs and takes the empty name as a sign that there is nothing to drop.
    if (host_.empty() || port_.empty() || super_.empty() || superPassword_.empty()) {
      const char* required = Variable("ORVEL_PG_REQUIRED");
      if (required && std::string(required) == "1") {
        FAIL() << "ORVEL_PG_REQUIRED=1 but no server: set ORVEL_PG_HOST, ORVEL_PG_PORT, "
                  "ORVEL_PG_USER, ORVEL_PG_PASSWORD (scripts/pg_cluster.sh run ...)";
      }
      GTEST_SKIP() << "no PostgreSQL server: run under scripts/pg_cluster.sh run";
    }
    OrvelCli::SetUp();
    // The process id keeps parallel runs apart and the test's name keeps the tests of one run
    // apart: process 812 would give oc_812_managesusersontheserver. Role names add a suffix to
    // this, and the server keeps only 63 bytes of a name, so a long test name must leave room for
    // it.
    database_ = "oc_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // PostgreSQL folds unquoted names to lower case, so a lower-case name means the same quoted or
    // not. The cast is needed because tolower is undefined for negative char values.
    for (char& c : database_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A fatal failure here keeps the test's body from running against a database that was not
    // made.
    const auto init = Server({"init"}, super_, superPassword_);
    ASSERT_EQ(init.exitStatus, 0) << init.err;
  }

  void TearDown() override {
    if (!database_.empty()) {
      try {
        pg::PgConnection server = SuperConnection();
        // FORCE ends sessions still open on the database, which would otherwise block the drop. It
        // has to come before the roles, because the server refuses to drop a role that still owns
        // objects or holds rights in a database.
        server.Exec(("DROP DATABASE IF EXISTS " + pg::QuoteIdentifier(database_) + " WITH (FORCE)")
                        .c_str());
        // IF EXISTS covers names whose role was never made or was already removed by the test.
        for (const std::string& role : created_) {
          server.Exec(("DROP ROLE IF EXISTS " + pg::QuoteIdentifier(role)).c_str());
        }
        // The three group roles carry the database's name as prefix, but they belong to the server
        // and so survive the drop of the database.
        for (const char* group : {"_admin", "_writer", "_reader"}) {
          server.Exec(("DROP ROLE IF EXISTS " + pg::QuoteIdentifier(database_ + group)).c_str());
        }
      } catch (const std::exception&) {
        // The cluster is thrown away after the run.
      }
    }
    OrvelCli::TearDown();
  }

  // The superuser on the server's maintenance database.
  pg::PgConnection SuperConnection() const {
    pg::ServerAddress address;
    address.host = host_;
    address.port = static_cast<std::uint32_t>(std::stoul(port_));
    // A database cannot be dropped over a connection to itself, so TearDown needs a session on
    // another one.
    address.database = "postgres";
    return pg::PgConnection::Open(pg::ConnectOptions(address, super_, superPassword_));
  }

  // What the server stores as `role`'s password.
  std::string StoredPassword(const std::string& role) const {
    pg::PgConnection server = SuperConnection();
    pg::PgParams params;
    params.Text(role);
    // The catalog pg_authid holds the stored verifier and is open to superusers only, hence the
    // superuser's connection. The role's name travels as a parameter, so it needs no quoting.
    pg::PgResult result = server.Exec(
        "SELECT rolpassword FROM pg_catalog.pg_authid WHERE rolname = $1", params, true);
    // An unknown role yields an empty string, which then fails the caller's check for the SCRAM
    // prefix.
    return result.Rows() == 1 ? result.Text(0, 0) : std::string();
  }

  // A login name unique on the server (roles are the server's, not the
  // database's), dropped at the end.
  std::string UserName(const std::string& user) {
    // The name is recorded before any role exists, so a test that stops halfway still has its
    // roles dropped.
    created_.push_back(database_ + "_" + user);
    return created_.back();
  }

  // orvel with `args` against the test's database, logged in as `user`.
  ProcessResult Server(std::vector<std::string> args, const std::string& user,
                       const std::string& password) {
    // The database is part of the --host value, written host/database. Callers pass only the
    // command and its own arguments.
    for (const std::string& option : {std::string("--host"), host_ + "/" + database_,
                                      std::string("--port"), port_, std::string("--user"), user}) {
      args.push_back(option);
    }
    ProcessOptions options;
    options.env = OrvelCli::Env();
    // The password travels in the environment, so it does not show up in the command line.
    options.env["ORVEL_PASSWORD"] = password;
    ProcessResult result = Orvel(std::move(args), options, false);
    // Whoever logs in, neither output stream of a command run through here may contain the
    // superuser's password.
    EXPECT_EQ(result.out.find(superPassword_), std::string::npos) << "stdout shows a password";
    EXPECT_EQ(result.err.find(superPassword_), std::string::npos) << "stderr shows a password";
    return result;
  }
  ProcessResult Super(std::vector<std::string> args) {
    return Server(std::move(args), super_, superPassword_);
  }
  std::string SuperOk(std::vector<std::string> args) {
    // The arguments are copied, not moved, because the failure message below still reads them.
    const ProcessResult result = Super(args);
    EXPECT_EQ(result.exitStatus, 0)
        << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\nstderr: " << result.err;
    return result.out;
  }

  std::string host_, port_, super_, superPassword_, database_;
  // Filled by UserName and emptied of meaning only in TearDown, which drops these roles.
  std::vector<std::string> created_;
};

TEST_F(OrvelServerCli, ManagesUsersOnTheServer) {
  const std::string bob = UserName("bob");
  const auto first = WriteFile("first.pw", std::string(kPassword) + "\n");
  const auto second = WriteFile("second.pw", std::string(kOtherPassword) + "\n");

  EXPECT_EQ(
      SuperOk({"user", "add", bob, "--role", "writer", "--new-password-file", first.string()}),
      "added user " + bob + "\n");
  // The superuser is listed as an admin although no command added it.
  EXPECT_EQ(SuperOk({"user", "list", "--format", "csv"}),
            "NAME,ROLE\n" + bob + ",writer\n" + super_ + ",admin\n");
  // The server holds a SCRAM verifier, never the password.
  const std::string stored = StoredPassword(bob);
  // A search at position 0 only tests the prefix, so the stored text must begin with the SCRAM
  // marker.
  EXPECT_EQ(stored.rfind("SCRAM-SHA-256$", 0), 0u) << stored;
  EXPECT_EQ(stored.find(kPassword), std::string::npos);

  // The new user can log in and query, but listing users takes an admin, so the same login is
  // turned away by the next command.
  EXPECT_EQ(Server({"sql", "SELECT 1"}, bob, kPassword).exitStatus, 0);
  const auto notAdmin = Server({"user", "list"}, bob, kPassword);
  EXPECT_EQ(notAdmin.exitStatus, 1);
  EXPECT_NE(notAdmin.err.find("user " + bob + " is not an admin of "), std::string::npos)
      << notAdmin.err;

  EXPECT_EQ(SuperOk({"user", "password", bob, "--new-password-file", second.string()}),
            "set the password of " + bob + "\n");
  // Both directions matter: the old password must stop working and the new one must start.
  EXPECT_NE(Server({"sql", "SELECT 1"}, bob, kPassword).exitStatus, 0);
  EXPECT_EQ(Server({"sql", "SELECT 1"}, bob, kOtherPassword).exitStatus, 0);

  EXPECT_EQ(SuperOk({"user", "role", bob, "--role", "admin"}), "set the role of " + bob + "\n");
  // The list that was refused to this user above now succeeds, which shows that the new role
  // applies at the next login and that the password is unchanged by it.
  EXPECT_EQ(Server({"user", "list", "--format", "csv"}, bob, kOtherPassword).out,
            "NAME,ROLE\n" + bob + ",admin\n" + super_ + ",admin\n");

  EXPECT_EQ(SuperOk({"user", "remove", bob}), "removed user " + bob + "\n");
  EXPECT_NE(Server({"sql", "SELECT 1"}, bob, kOtherPassword).exitStatus, 0);
  EXPECT_EQ(SuperOk({"user", "list", "--format", "csv"}), "NAME,ROLE\n" + super_ + ",admin\n");
}

TEST_F(OrvelServerCli, NewAdminsAndOwnPasswords) {
  const std::string chief = UserName("chief");
  const std::string bob = UserName("bob");
  const auto first = WriteFile("first.pw", std::string(kPassword) + "\n");
  const auto second = WriteFile("second.pw", std::string(kOtherPassword) + "\n");

  // A new admin administers the database, but the server lets a role add
  // roles only with CREATEROLE, which the engine does not grant.
  const auto added =
      Super({"user", "add", chief, "--role", "admin", "--new-password-file", first.string()});
  // Super is used instead of SuperOk because stderr matters too: the command succeeds and still
  // prints a note there.
  EXPECT_EQ(added.exitStatus, 0) << added.err;
  EXPECT_EQ(added.out, "added user " + chief + "\n");
  EXPECT_EQ(added.err, "orvel: note: on the server, " + chief +
                           " can add, remove and change users only once a superuser grants it "
                           "CREATEROLE: ALTER ROLE " +
                           chief + " CREATEROLE\n");
  const auto cannot =
      Server({"user", "add", bob, "--new-password-file", first.string()}, chief, kPassword);
  EXPECT_EQ(cannot.exitStatus, 1);
  // The whole line is compared: the server's own reason comes first, then the remedy in
  // parentheses.
  EXPECT_EQ(cannot.err, "orvel: cannot add the user: permission denied to create role (" + chief +
                            " may add users once a superuser grants it CREATEROLE: ALTER ROLE " +
                            chief + " CREATEROLE)\n");
  // Carries out exactly the grant the note asks for. The same command by the same user then
  // succeeds with nothing on stderr, so the missing attribute was the sole obstacle.
  SuperConnection().Exec(("ALTER ROLE " + pg::QuoteIdentifier(chief) + " CREATEROLE").c_str());
  const auto can =
      Server({"user", "add", bob, "--new-password-file", first.string()}, chief, kPassword);
  EXPECT_EQ(can.exitStatus, 0) << can.err;
  EXPECT_EQ(can.err, "");

  // A reader changes its own password, and only its own.
  const auto own =
      Server({"user", "password", "--new-password-file", second.string()}, bob, kPassword);
  EXPECT_EQ(own.exitStatus, 0) << own.err;
  // No name was given, so the command applied to the login user, and its message names that user.
  EXPECT_EQ(own.out, "set the password of " + bob + "\n");
  EXPECT_NE(Server({"sql", "SELECT 1"}, bob, kPassword).exitStatus, 0);
  EXPECT_EQ(Server({"sql", "SELECT 1"}, bob, kOtherPassword).exitStatus, 0);
  const auto other = Server({"user", "password", chief, "--new-password-file", second.string()},
                            bob, kOtherPassword);
  EXPECT_EQ(other.exitStatus, 1);
  EXPECT_NE(other.err.find("user " + bob + " is not an admin of "), std::string::npos) << other.err;
  // The other user's old password still works, so the refused change had no effect.
  EXPECT_EQ(Server({"sql", "SELECT 1"}, chief, kPassword).exitStatus, 0);
}

TEST_F(OrvelServerCli, RefusedChangesSayWhy) {
  const std::string bob = UserName("bob");
  const auto pw = WriteFile("bob.pw", std::string(kPassword) + "\n");
  // No --role is given, and the list at the end shows that such a user becomes a reader.
  SuperOk({"user", "add", bob, "--new-password-file", pw.string()});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The superuser is the one admin here, since bob is a reader. Removing it or making it a reader
  // would leave the database without an admin, so both are refused.
  const Case cases[] = {
      {{"user", "add", bob, "--new-password-file", pw.string()}, "exists already"},
      {{"user", "remove", super_}, "is the last admin"},
      {{"user", "role", super_, "--role", "reader"}, "is the last admin"},
      {{"user", "password", database_ + "_nobody", "--new-password-file", pw.string()},
       "there is no user named " + database_ + "_nobody"},
      {{"user", "remove", database_ + "_nobody"}, "there is no user named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const auto result = Super(c.args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
  // Five refusals later the list still holds the same two users with the same roles.
  EXPECT_EQ(SuperOk({"user", "list", "--format", "csv"}),
            "NAME,ROLE\n" + bob + ",reader\n" + super_ + ",admin\n");
}

TEST_F(OrvelServerCli, SqlSaysTheRowsEachStatementChanged) {
  SuperOk({"sql", "CREATE TABLE t (x integer PRIMARY KEY, y text)"});
  std::string csv = "ID,DT,VAL\n";
  // Five values for ID 7, a minute apart so that their times differ. They are the rows behind
  // UPDATE 5 and DELETE 5 below.
  for (int i = 0; i < 5; ++i) csv += "7," + std::to_string(1709596800 + i * 60) + ",1\n";
  SuperOk({"write", WriteFile("seven.csv", csv).string()});
  struct Case {
    std::string statement;
    std::string says;
  };
  // The cases share their tables and depend on this order. Rows 1 to 4 are copied to 11 to 14, so
  // x > 10 matches four rows for the update and again for the delete, and x > 100 none. The
  // statement starting with WITH is answered by that word alone, without a count, and table u is
  // needed after the loop.
  const Case cases[] = {
      {"INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')", "INSERT 0 4\n"},
      {"INSERT INTO t SELECT x + 10, y FROM t", "INSERT 0 4\n"},
      {"UPDATE t SET y = 'z' WHERE x > 10", "UPDATE 4\n"},
      {"UPDATE t SET y = 'none' WHERE x > 100", "UPDATE 0\n"},
      {"-- gone\nDELETE FROM t WHERE x > 10", "DELETE 4\n"},
      // ARCH's trigger writes an event log row for each: not counted.
      {"UPDATE arch SET val = val + 1 WHERE id = 7", "UPDATE 5\n"},
      {"/* all */ delete from arch where id = 7", "DELETE 5\n"},
      {"WITH s AS (SELECT 1 AS x) DELETE FROM t WHERE x IN (SELECT x FROM s)", "WITH\n"},
      {"CREATE TABLE u (a integer)", "CREATE TABLE\n"},
  };
  // Two of the texts open with a comment and one is in lower case: the answer must still name the
  // statement's own command, in upper case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(SuperOk({"sql", c.statement}), c.says);
  }
  // Each statement of a text has its own count.
  EXPECT_EQ(
      SuperOk({"sql", "INSERT INTO u VALUES (1); INSERT INTO u VALUES (2), (3); DELETE FROM u"}),
      "INSERT 0 1\n\nINSERT 0 2\n\nDELETE 3\n");
}

// A login the server took but the engine cannot serve says why, and so does
// a user name the server would cut short.
TEST_F(OrvelServerCli, RefusedLoginsSayTheirReason) {
  // The role is made by direct SQL because user add would also give it a role in the database, and
  // this login needs to have none.
  const std::string stranger = UserName("stranger");
  SuperConnection().Exec(
      ("CREATE ROLE " + pg::QuoteIdentifier(stranger) + " LOGIN PASSWORD 'pw-9'").c_str());
  const std::string server = host_ + ":" + port_;
  const auto refused = Server({"sql", "SELECT 1"}, stranger, "pw-9");
  EXPECT_EQ(refused.exitStatus, 1);
  // The full message is compared, so it must name the server, the database, the user and each of
  // the three groups that would have let the user in.
  EXPECT_EQ(refused.err, "orvel: login to " + server + "/" + database_ + " as " + stranger +
                             " failed: the user " + stranger + " has no role in the database " +
                             database_ + " on the server at " + server +
                             " (it is a member of none of " + database_ + "_reader, " + database_ +
                             "_writer and " + database_ + "_admin)\n");
  // The name tried below has 64 bytes, one more than fits. Cut to 63, it would create a role with
  // a name other than the one asked for. It is not recorded for cleanup, as the add must be
  // refused.
  const auto pw = WriteFile("long.pw", std::string(kPassword) + "\n");
  const auto tooLong =
      Super({"user", "add", std::string(64, 'l'), "--new-password-file", pw.string()});
  EXPECT_EQ(tooLong.exitStatus, 1);
  EXPECT_NE(tooLong.err.find("the user's name is 64 bytes long; the server keeps names of at most "
                             "63 bytes"),
            std::string::npos)
      << tooLong.err;
}

// A row another client wrote with a fraction of a second reads back, the
// fraction kept, in every slice of a range.
TEST_F(OrvelServerCli, RangeShowsTimesWithAFraction) {
  // This connects to the test's own database, unlike SuperConnection, because the arch table lives
  // there.
  pg::ServerAddress address;
  address.host = host_;
  address.port = static_cast<std::uint32_t>(std::stoul(port_));
  address.database = database_;
  pg::PgConnection::Open(pg::ConnectOptions(address, super_, superPassword_))
      .Exec(
          "INSERT INTO arch (id, dt, val) VALUES (1, '2024-03-01 12:00:00.25+00', 1.5), "
          "(1, '2024-03-01 12:00:01+00', 2), (1, '2024-03-01 12:00:01.5+00', 3)");
  // With --utc the printed times do not depend on the machine's time zone. Fractions appear
  // without padding, .25 and .5, and the whole second shows none.
  EXPECT_EQ(SuperOk({"range", "1", "--from", "2024-03-01T00:00:00Z", "--to", "2024-03-02T00:00:00Z",
                     "--utc", "--format", "csv"}),
            "ID,DT,VAL,STATE\n1,2024-03-01T12:00:00.25Z,1.5,0\n1,2024-03-01T12:00:01Z,2,0\n"
            "1,2024-03-01T12:00:01.5Z,3,0\n");
}

// A server's text splits by PostgreSQL's rules: a DO block's body and a
// dollar-quoted one-letter text are one statement each.
TEST_F(OrvelServerCli, SqlSplitsByTheServersRules) {
  // Cutting at each semicolon would break the DO body after PERFORM 1 and the E'' text after its
  // escaped quote, whose value is b followed by a quote and a semicolon. The output has one part
  // per statement: the tag DO, then a header and a value for each of the three SELECTs.
  EXPECT_EQ(SuperOk({"sql",
                     "DO $$ BEGIN PERFORM 1; PERFORM 2; END $$; SELECT $$[$$ AS a; "
                     "SELECT E'b\\';' AS b; SELECT $t$]$t$ AS c",
                     "--format", "csv"}),
            "DO\na\n[\nb\nb';\nc\n]\n");
}

// The connection dies after the block's COMMIT went out (a proxy forwards
// it and cuts): orvel cannot know whether the values are stored, says so and
// what to do, with a status of its own. The values are there whole or not.
TEST_F(OrvelServerCli, AnUnknownCommitExitsThree) {
  const std::string writer = UserName("w");
  const auto password = WriteFile("writer.pw", std::string(kPassword) + "\n");
  SuperOk({"user", "add", writer, "--role", "writer", "--new-password-file", password.string()});
  const auto csv = WriteFile("values.csv", "ID,DT,VAL\n7,1600000000,1.5\n7,1600000060,2.5\n");
  delay_proxy::DelayProxy proxy(host_, static_cast<std::uint16_t>(std::stoul(port_)),
                                std::chrono::microseconds(0));
  // The cut is set before the proxy starts, so it is in place when orvel connects.
  proxy.SetCut({"COMMIT", /*forward=*/true});
  const std::string port = std::to_string(proxy.Start());
  ProcessOptions options;
  options.env = OrvelCli::Env();
  options.env["ORVEL_PASSWORD"] = kPassword;
  // Server cannot be used here because it passes the real port, and this command has to go through
  // the proxy's.
  const ProcessResult write = Orvel(
      {"write", csv.string(), "--host", host_ + "/" + database_, "--port", port, "--user", writer},
      options, false);
  // One cut proves that the connection was lost at the COMMIT, so the status checked next has that
  // cause and no other.
  EXPECT_EQ(proxy.Cuts(), 1);
  EXPECT_EQ(write.exitStatus, 3) << write.err;
  EXPECT_NE(write.err.find("the outcome of the commit is unknown"), std::string::npos) << write.err;
  EXPECT_NE(write.err.find("WRITE_ARCH is safe"), std::string::npos) << write.err;
  // The count is read over the real port, past the proxy.
  const std::string stored =
      SuperOk({"sql", "SELECT count(*) AS n FROM arch WHERE id = 7", "--format", "csv"});
  // The two values were sent as one block, so 0 and 2 are both valid outcomes, while 1 would mean
  // that a block was stored in part.
  EXPECT_TRUE(stored == "n\n0\n" || stored == "n\n2\n") << stored;
}

}  // namespace
}  // namespace orvel_test
