// orvel user as the users themselves meet it: changing one's own password
// without an admin, and names that differ only in letter case.
#include <sqlite3.h>

#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

class OrvelUsers : public OrvelCli {
 protected:
  // orvel as `user`, logging in with the password in `passwordFile`.
  ProcessResult As(const std::string& user, const std::filesystem::path& passwordFile,
                   std::vector<std::string> args) {
    args.insert(args.end(), {"--user", user, "--password-file", passwordFile.string()});
    return Orvel(std::move(args));
  }
};

TEST_F(OrvelUsers, AnyUserChangesTheirOwnPasswordAndOnlyTheirOwn) {
  const auto first = WriteFile("first.pw", "bobs-first-password\n");
  const auto second = WriteFile("second.pw", "bobs-second-password\n");
  const auto third = WriteFile("third.pw", "bobs-third-password\n");
  Ok({"user", "add", "bob", "--role", "reader", "--new-password-file", first.string()});
  Ok({"user", "add", "carol", "--role", "writer", "--new-password-file", first.string()});

  // Without a name: one's own.
  const auto own = As("bob", first, {"user", "password", "--new-password-file", second.string()});
  EXPECT_EQ(own.exitStatus, 0) << own.err;
  EXPECT_EQ(own.out, "set the password of bob\n");
  EXPECT_EQ(As("bob", first, {"sql", "SELECT 1"}).exitStatus, 1) << "the old password still works";
  EXPECT_EQ(As("bob", second, {"sql", "SELECT 1"}).exitStatus, 0);
  // By one's own name the same.
  const auto named =
      As("bob", second, {"user", "password", "bob", "--new-password-file", third.string()});
  EXPECT_EQ(named.exitStatus, 0) << named.err;
  EXPECT_EQ(As("bob", third, {"sql", "SELECT 1"}).exitStatus, 0);

  // Another user's password needs an admin, and a wrong password proves nobody.
  const auto other =
      As("bob", third, {"user", "password", "carol", "--new-password-file", second.string()});
  EXPECT_EQ(other.exitStatus, 1);
  EXPECT_EQ(other.err, "orvel: user bob is not an admin of " + db_.string() + "\n");
  EXPECT_EQ(As("carol", first, {"sql", "SELECT 1"}).exitStatus, 0) << "carol's password changed";
  const auto guess = As("bob", first, {"user", "password", "--new-password-file", second.string()});
  EXPECT_EQ(guess.exitStatus, 1);
  EXPECT_NE(guess.err.find("wrong user name or password"), std::string::npos) << guess.err;
  EXPECT_EQ(As("bob", third, {"sql", "SELECT 1"}).exitStatus, 0) << "bob's password changed";
}

TEST_F(OrvelUsers, ANewNameDifferingOnlyInLetterCaseIsRefusedAndStoredOnesStay) {
  const auto pw = WriteFile("op.pw", "operators-password\n");
  Ok({"user", "add", "operator", "--new-password-file", pw.string()});
  for (const char* alike : {"Operator", "OPERATOR", "opeRator"}) {
    SCOPED_TRACE(alike);
    const auto refused = Orvel({"user", "add", alike, "--new-password-file", pw.string()});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.err, std::string("orvel: there is a user named operator "
                                       "already, which differs from ") +
                               alike + " only in letter case\n");
  }
  EXPECT_EQ(Ok({"user", "list", "--format", "csv"}), "NAME,ROLE\nadmin,admin\noperator,reader\n");

  // A database that holds both from before the rule keeps them, each its own login.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO ZELMDE_USERS (NAME, ROLE, PWHASH) SELECT 'Operator', "
                         "'writer', PWHASH FROM ZELMDE_USERS WHERE NAME = 'operator'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(Ok({"user", "list", "--format", "csv"}),
            "NAME,ROLE\nOperator,writer\nadmin,admin\noperator,reader\n");
  EXPECT_EQ(As("Operator", pw, {"sql", "SELECT 1"}).exitStatus, 0);
  EXPECT_EQ(As("operator", pw, {"sql", "SELECT 1"}).exitStatus, 0);
  Ok({"user", "remove", "Operator"});
  EXPECT_EQ(Ok({"user", "list", "--format", "csv"}), "NAME,ROLE\nadmin,admin\noperator,reader\n");
}

}  // namespace
}  // namespace orvel_test
