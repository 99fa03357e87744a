// The admin API: databases, users, procedures and calculation texts.
#include <fstream>
#include <iterator>

#include <cstdlib>
#include <functional>

#include <sqlite3.h>

#include "stand-ins/zelmde-engine/sqlite/password.h"
#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

using zelmde_engine::AdminError;
using zelmde_engine::Role;

// Tests the engine's administration functions against the fixture's own database file, then checks
// each outcome from the client's side, by logging in with Open and reading tables through Scalar,
// RunSql or the mMDBCli calls. The administration functions take a file path and need no session,
// while the mMDBCli calls on obj_ need Open first. Each test starts with the users admin, writer
// and reader, whose passwords are their names followed by "-pw". PasswordCostTest extends the
// fixture for tests that change the hashing setting, which outlives a single test unless it is put
// back.
class AdminTest : public EngineTest {};

TEST_F(AdminTest, CreateDatabaseRefusesAnExistingFile) {
  EXPECT_THROW(zelmde_engine::CreateDatabase(file(), "admin", "other"), AdminError);
  // A file that is no database is refused as well, and reading it back shows that the refusal did
  // not truncate or overwrite it.
  std::ofstream(dir() / "plain.txt") << "keep me";
  EXPECT_THROW(zelmde_engine::CreateDatabase(dir() / "plain.txt", "admin", "pw"), AdminError);
  std::ifstream in(dir() / "plain.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  // An empty name and an empty password are each refused, and neither attempt may leave a
  // half-made new.db behind.
  EXPECT_THROW(zelmde_engine::CreateDatabase(dir() / "new.db", "", "pw"), AdminError);
  EXPECT_THROW(zelmde_engine::CreateDatabase(dir() / "new.db", "admin", ""), AdminError);
  EXPECT_FALSE(std::filesystem::exists(dir() / "new.db"));
}

// A file is dropped with its journals only when it is a database of this
// engine: a path given by mistake keeps what it holds.
TEST_F(AdminTest, DropDatabaseRemovesOnlyAnEngineDatabaseWithItsJournals) {
  const std::filesystem::path db = dir() / "drop.db";
  zelmde_engine::CreateDatabase(db, "admin", "admin-pw");
  // This journal is written by hand so that at least one side file surely exists; without one the
  // loop below would pass without testing the removal of journals.
  std::ofstream(db.string() + "-journal") << "stale";
  ASSERT_TRUE(std::filesystem::exists(db.string() + "-wal") ||
              std::filesystem::exists(db.string() + "-shm") ||
              std::filesystem::exists(db.string() + "-journal"));
  const auto admin = zelmde_engine::AdministrationFor({db.string(), 0, "", ""});
  admin->DropDatabase();
  // The empty suffix stands for the database file itself.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    SCOPED_TRACE(suffix);
    EXPECT_FALSE(std::filesystem::exists(db.string() + suffix));
  }
  // Dropping is repeatable: a file that is already gone is no error.
  EXPECT_NO_THROW(admin->DropDatabase()) << "nothing left to drop";

  const std::filesystem::path plain = dir() / "plain.txt";
  std::ofstream(plain) << "keep me";
  const std::filesystem::path otherSqlite = dir() / "other.sqlite";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(otherSqlite.c_str(), &raw), SQLITE_OK);
    // SQLite writes nothing to a new file until something is stored, so the table makes this a
    // real database on disk. It lacks only what marks a database of this engine.
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE T (A)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  for (const auto& path : {plain, otherSqlite}) {
    SCOPED_TRACE(path.string());
    EXPECT_THROW(zelmde_engine::AdministrationFor({path.string(), 0, "", ""})->DropDatabase(),
                 AdminError);
    EXPECT_TRUE(std::filesystem::exists(path)) << "not an engine database: kept";
  }
  EXPECT_TRUE(Open("writer", "writer-pw")) << "the test's own database stays";
}

TEST_F(AdminTest, UsersAreManagedAndTheLastAdminStays) {
  using zelmde_engine::UserInfo;
  // Gives the users as "name:role " in the order ListUsers returns them, so one comparison covers
  // names, roles and order together.
  auto names = [&] {
    std::string out;
    for (const UserInfo& u : zelmde_engine::ListUsers(file())) {
      out += u.name + ":" + std::string(zelmde_engine::RoleName(u.role)) + " ";
    }
    return out;
  };
  EXPECT_EQ(names(), "admin:admin reader:reader writer:writer ");
  EXPECT_THROW(zelmde_engine::AddUser(file(), "writer", "x", Role::Reader), AdminError);
  // At this point admin is the only Admin, so both removing and demoting that user would leave the
  // database without one, and both are refused.
  EXPECT_THROW(zelmde_engine::RemoveUser(file(), "admin"), AdminError);
  EXPECT_THROW(zelmde_engine::SetRole(file(), "admin", Role::Writer), AdminError);
  EXPECT_THROW(zelmde_engine::RemoveUser(file(), "ghost"), AdminError);
  // The order matters: once reader is an Admin, admin is no longer the last one and may be
  // demoted. With these two calls swapped, the demotion would throw as it did above.
  zelmde_engine::SetRole(file(), "reader", Role::Admin);
  zelmde_engine::SetRole(file(), "admin", Role::Reader);
  zelmde_engine::RemoveUser(file(), "writer");
  EXPECT_EQ(names(), "admin:reader reader:admin ");
  zelmde_engine::SetPassword(file(), "reader", "new-pw");
  // The renewed password replaces the old one rather than standing beside it.
  EXPECT_FALSE(Open("reader", "reader-pw"));
  EXPECT_TRUE(Open("reader", "new-pw"));
  EXPECT_THROW(zelmde_engine::ListUsers(dir() / "missing.db"), AdminError);
}

TEST_F(AdminTest, PasswordsAreNeverStoredInTheFile) {
  zelmde_engine::AddUser(file(), "carol", "Sup3r-Secret-Phrase", Role::Writer);
  // The login proves that the account was really stored, so the search below cannot pass merely
  // because nothing was written.
  ASSERT_TRUE(Open("carol", "Sup3r-Secret-Phrase"));
  Close();
  // Fresh changes may still sit in the write-ahead log, so both files are searched. A missing -wal
  // file reads as an empty string and passes.
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(file().string() + suffix, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(bytes.find("Sup3r-Secret-Phrase"), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find("writer-pw"), std::string::npos) << suffix;
  }
}

// A text with a NUL inside cannot cross the native interface whole: a login
// would pass only what comes before it. Every entry refuses it, says why,
// and changes nothing.
TEST_F(AdminTest, TextsWithANulAreRefusedAndNothingChanges) {
  using namespace std::string_literals;
  const std::string before = [&] {
    std::string out;
    for (const auto& u : zelmde_engine::ListUsers(file())) out += u.name + " ";
    return out;
  }();
  // The s suffix is essential in these cases: "secret\0whatever"s keeps all 15 characters, whereas
  // a plain literal turned into a std::string would end at the NUL and hold only the 6 of
  // "secret".
  const struct {
    const char* what;
    std::function<void()> call;
    const char* says;
  } cases[] = {
      {"new user's password",
       [&] { zelmde_engine::AddUser(file(), "dave", "secret\0whatever"s, Role::Admin); },
       "the password holds a NUL character"},
      {"new user's name",
       [&] { zelmde_engine::AddUser(file(), "dave\0x"s, "secret", Role::Admin); },
       "the user name holds a NUL character"},
      {"renewed password", [&] { zelmde_engine::SetPassword(file(), "admin", "admin-pw\0"s); },
       "the password holds a NUL character"},
      {"renewed password of a name with a NUL",
       [&] { zelmde_engine::SetPassword(file(), "admin\0writer"s, "x"); },
       "the user name holds a NUL character"},
      {"role of a name with a NUL",
       [&] { zelmde_engine::SetRole(file(), "writer\0"s, Role::Admin); },
       "the user name holds a NUL character"},
      {"removed user", [&] { zelmde_engine::RemoveUser(file(), "reader\0"s); },
       "the user name holds a NUL character"},
      {"first admin's password",
       [&] { zelmde_engine::CreateDatabase(dir() / "new.db", "root", "pw\0pw"s); },
       "the password holds a NUL character"},
      {"procedure's statement",
       [&] { zelmde_engine::DefineProcedure(file(), "P", "SELECT 1\0; DROP TABLE ARCH"s); },
       "the statement of P holds a NUL character"},
      {"calculation text", [&] { zelmde_engine::PutCalcText(file(), 1, "x * 2\0 + 1"s); },
       "the calculation text holds a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The exception is caught by hand because its message is checked too; an exception of another
    // type leaves the loop and fails the test.
    try {
      c.call();
      ADD_FAILURE() << "accepted";
    } catch (const AdminError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir() / "new.db"));
  std::string after;
  for (const auto& u : zelmde_engine::ListUsers(file())) after += u.name + " ";
  EXPECT_EQ(after, before);
  // The name list compared above carries no roles, so the role of admin, the first in the list, is
  // checked separately.
  EXPECT_EQ(zelmde_engine::ListUsers(file())[0].role, Role::Admin);
  // Every account still opens with its old password, and only with it.
  for (const char* user : {"admin", "writer", "reader"}) {
    SCOPED_TRACE(user);
    EXPECT_TRUE(Open(user, std::string(user) + "-pw"));
    Close();
    // The right password with more text after it must fail, so a match on the beginning is not
    // enough.
    EXPECT_FALSE(Open(user, std::string(user) + "-pw" + "whatever"));
  }
  // Neither the refused procedure nor the refused calculation text left a row, not even one cut
  // off at the NUL.
  ASSERT_TRUE(Open("reader", "reader-pw"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM T_CALC"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM ZELMDE_PROCEDURES"), "0");
}

// The check below a login: a password with a NUL inside never matches the
// text before the NUL, nor anything else.
TEST_F(AdminTest, APasswordWithANulNeverMatches) {
  using namespace std::string_literals;
  const std::string hash = zelmde_engine::HashPassword("secret");
  EXPECT_TRUE(zelmde_engine::VerifyPassword(hash, "secret"));
  // The NUL stands in the middle, at the end and at the start; read as C strings these would be
  // "secret", "secret" and the empty text. Verifying answers false for them, while hashing such a
  // password throws.
  for (const std::string& attempt : {"secret\0whatever"s, "secret\0"s, "\0secret"s}) {
    EXPECT_FALSE(zelmde_engine::VerifyPassword(hash, attempt));
  }
  EXPECT_THROW(zelmde_engine::HashPassword("secret\0whatever"s), std::invalid_argument);
}

// Changes ZELMDE_LOCAL_PWHASH for one test and puts it back.
class PasswordCostTest : public AdminTest {
 protected:
  // Runs even when an assertion ended the test early. The variable is set before MDEInit is
  // called, since the tests here rely on that call to put a changed setting into effect.
  void TearDown() override {
    setenv("ZELMDE_LOCAL_PWHASH", "min", 1);
    MDEInit(64);
    AdminTest::TearDown();
  }
  // Cuts a hash after its fourth '$', keeping the algorithm, version and limits and dropping the
  // salt and digest. The search starts past the leading '$' and steps over those that end
  // "argon2id", "v=19" and "m=...,t=...,p=1". With fewer signs end becomes npos, end + 1 wraps to
  // 0 and the result is empty.
  static std::string LimitsOf(const std::string& hash) {
    std::size_t end = 0;
    for (int i = 0; i < 3 && end != std::string::npos; ++i) end = hash.find('$', end + 1);
    return hash.substr(0, end + 1);
  }
  // Tries one login; returns how many argon2id runs it cost.
  std::uint64_t LoginCost(const char* user, const char* password, bool* opened = nullptr) {
    // The counter is only ever compared with its own earlier value, so runs made by earlier
    // hashing do not matter.
    std::uint64_t before = zelmde_engine::PasswordHashComputations();
    bool ok = Open(user, password);
    if (opened) *opened = ok;
    // Closing after each attempt, failed ones included, lets the next login start afresh.
    Close();
    return zelmde_engine::PasswordHashComputations() - before;
  }
};

// New hashes take the one login cost; hashes made with other limits (the
// test suites' MIN ones here) still verify, since a hash carries its limits.
TEST_F(PasswordCostTest, NewHashesTakeTheLoginCostAndOldOnesStillVerify) {
  unsetenv("ZELMDE_LOCAL_PWHASH");
  ASSERT_EQ(MDEInit(64), MDE_OK);
  const std::string hash = zelmde_engine::HashPassword("pw");
  // The m field of an argon2 hash counts KiB, hence the division of the byte count by 1024.
  EXPECT_EQ(LimitsOf(hash),
            "$argon2id$v=19$m=" + std::to_string(zelmde_engine::kLoginHashCost.bytes / 1024) +
                ",t=" + std::to_string(zelmde_engine::kLoginHashCost.passes) + ",p=1$");
  // Keeps the memory cost between 19 and 64 MiB, so a change of the constant beyond either bound
  // fails here.
  EXPECT_LE(zelmde_engine::kLoginHashCost.bytes, std::size_t{64} << 20);
  EXPECT_GE(zelmde_engine::kLoginHashCost.bytes, std::size_t{19} << 20);
  EXPECT_TRUE(zelmde_engine::VerifyPassword(hash, "pw"));
  // The fixture's users were hashed with MIN limits.
  EXPECT_TRUE(Open("writer", "writer-pw"));
  Close();
  zelmde_engine::SetPassword(file(), "writer", "renewed-pw");
  EXPECT_TRUE(Open("writer", "renewed-pw"));
}

// An unknown user costs one argon2id run with the limits of the database's
// own hashes, as a wrong password does, whatever the current setting; and no
// password opens a session for a user that does not exist.
TEST_F(PasswordCostTest, UnknownUsersCostWhatWrongPasswordsCostAndOpenNothing) {
  // Taken before the loop touches the setting, because a hash made during a later pass could carry
  // other limits.
  const std::string stored = LimitsOf(zelmde_engine::HashPassword("x"));  // MIN, like the users'
  for (const char* setting : {"min", ""}) {
    SCOPED_TRACE(std::string("ZELMDE_LOCAL_PWHASH=") + setting);
    setenv("ZELMDE_LOCAL_PWHASH", setting, 1);
    ASSERT_EQ(MDEInit(64), MDE_OK);
    // The wrong password of a real user sets the yardstick that the unknown user is measured
    // against below.
    EXPECT_EQ(LoginCost("writer", "wrong-pw"), 1u);
    EXPECT_EQ(zelmde_engine::LastVerifiedLimits(), stored);
    // The list includes the empty password and the valid passwords of other accounts; none may
    // open a session for nobody.
    for (const char* password : {"wrong-pw", "", "zelmde-local dummy", "writer-pw", "admin-pw"}) {
      SCOPED_TRACE(password);
      // Starts as true so that the check below fails if LoginCost does not set it.
      bool opened = true;
      EXPECT_EQ(LoginCost("nobody", password, &opened), 1u);
      EXPECT_FALSE(opened);
      EXPECT_EQ(zelmde_engine::LastVerifiedLimits(), stored);
      // The message does not tell which of the two was wrong.
      EXPECT_EQ(zelmde_engine::LastOpenFailure(), "wrong user name or password");
    }
  }
}

TEST_F(AdminTest, DefinedProceduresTakeTheirFieldsAsParameters) {
  // A parameter such as :ID takes the value of the field with the same name.
  zelmde_engine::DefineProcedure(file(), "PUT_CALC",
                                 "INSERT INTO T_CALC (ID, TEXT) VALUES (:ID, :TEXT)");
  zelmde_engine::DefineProcedure(file(), "CALC_OF", "SELECT TEXT FROM T_CALC WHERE ID = :ID");
  // WRITE_ARCH is one of the engine's own procedures, so its name is taken although the statement
  // is valid. The next two show that a syntax error and a second statement are found at
  // definition, not at the first call.
  EXPECT_THROW(zelmde_engine::DefineProcedure(file(), "WRITE_ARCH", "SELECT 1"), AdminError);
  EXPECT_THROW(zelmde_engine::DefineProcedure(file(), "BAD", "SELEC 1"), AdminError);
  EXPECT_THROW(zelmde_engine::DefineProcedure(file(), "TWO", "SELECT 1; SELECT 2"), AdminError);
  ASSERT_TRUE(Open("writer", "writer-pw"));
  mMDBCliBlockBeg(obj_, 1);
  // The procedure was defined as PUT_CALC: its name is matched without regard to case.
  mMDBCliProc(obj_, "put_calc", "TABLE_NAME=T_CALC", nullptr, false, false);
  mMDBCliFldInt(obj_, "ID", 9);
  // The number before a text is its length, 5 for "x * 2".
  mMDBCliFldText(obj_, "TEXT", 5, "x * 2");
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, false);
  ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
  Array array;
  mMDBCliBlockBeg(obj_, 0);
  mMDBCliProc(obj_, "CALC_OF", "", array.get(), false, false);
  mMDBCliFldInt(obj_, "ID", 9);
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, true);
  ASSERT_EQ(array.Records(), 1);
  EXPECT_EQ(array.Cell(0, 0), "x * 2");
  // A field the procedure has no parameter for is an error, not ignored.
  mMDBCliBlockBeg(obj_, 1);
  mMDBCliProc(obj_, "PUT_CALC", "", nullptr, false, false);
  mMDBCliFldInt(obj_, "IDX", 9);
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, false);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].text.find("procedure PUT_CALC has no parameter IDX"), std::string::npos)
      << Errors()[0].text;
  // A redefinition reaches a session that ran the old one.
  zelmde_engine::DefineProcedure(file(), "CALC_OF",
                                 "SELECT TEXT || '!' FROM T_CALC WHERE ID = :ID");
  mMDBCliBlockBeg(obj_, 0);
  mMDBCliProc(obj_, "CALC_OF", "", array.get(), false, false);
  mMDBCliFldInt(obj_, "ID", 9);
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, true);
  // The array is used a second time, and the new result replaces the old "x * 2".
  EXPECT_EQ(array.Cell(0, 0), "x * 2!");
  zelmde_engine::RemoveProcedure(file(), "CALC_OF");
  // Removing a procedure that is already gone is an error, unlike dropping a database twice.
  EXPECT_THROW(zelmde_engine::RemoveProcedure(file(), "CALC_OF"), AdminError);
}

TEST_F(AdminTest, CalcTextsComeInIdOrderWithTheTextSecond) {
  // The higher id goes in first, so the order expected below cannot come from the order of
  // insertion.
  zelmde_engine::PutCalcText(file(), 20, "second");
  zelmde_engine::PutCalcText(file(), 10, "first");
  // A text for an existing id replaces the old one, which leaves two records rather than three.
  zelmde_engine::PutCalcText(file(), 20, "second, replaced");
  ASSERT_TRUE(Open("reader", "reader-pw"));
  Array array;
  RunSql("SELECT * FROM T_CALC", &array);
  ASSERT_EQ(array.Records(), 2);
  ASSERT_GE(array.Fields(), 2);
  EXPECT_EQ(array.Cell(0, 1), "first");
  EXPECT_EQ(array.Cell(1, 1), "second, replaced");
}

}  // namespace
}  // namespace zelmde_engine_test
