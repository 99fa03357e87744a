// Roles, enforced by the authorizer: readers read, writers write rows, only
// admins change the schema and users; no one reads password hashes.
#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

using RoleTest = EngineTest;

TEST_F(RoleTest, EachRoleMayDoWhatItsRuleSays) {
  // Zero is what Try returns when no error was reported; 5 is the code of a statement refused for
  // the session's role.
  constexpr int kOk = 0, kDenied = 5;
  struct Case {
    const char* sql;
    int reader, writer, admin;
  };
  // The PWHASH row is refused even to the admin while NAME and ROLE of the same table are open to
  // a reader, so that rule works by column, not by table. Setting ROLE to itself proves the right
  // to write without changing the roles that later logins depend on.
  const Case cases[] = {
      {"SELECT * FROM ARCH", kOk, kOk, kOk},
      {"INSERT INTO T_CALC (TEXT) VALUES ('x')", kDenied, kOk, kOk},
      {"UPDATE T_CALC SET TEXT = 'y'", kDenied, kOk, kOk},
      {"DELETE FROM T_CALC", kDenied, kOk, kOk},
      {"SELECT RAISE_EVENT('E', 'A', 1)", kDenied, kOk, kOk},
      {"CREATE TABLE X (A INT)", kDenied, kDenied, kOk},
      {"DROP TRIGGER ARCH_EVENT", kDenied, kDenied, kOk},
      {"UPDATE ZELMDE_USERS SET ROLE = ROLE", kDenied, kDenied, kOk},
      {"DELETE FROM ZELMDE_PROCEDURES", kDenied, kDenied, kOk},
      {"SELECT PWHASH FROM ZELMDE_USERS", kDenied, kDenied, kDenied},
      {"SELECT NAME, ROLE FROM ZELMDE_USERS", kOk, kOk, kOk},
      {"ATTACH DATABASE 'other.db' AS other", kDenied, kDenied, kDenied},
      {"PRAGMA table_info(ARCH)", kOk, kOk, kOk},
      {"PRAGMA journal_mode = DELETE", kDenied, kDenied, kDenied},
  };
  // The three roles share one database, and what an allowed statement does stays for the next one.
  // CREATE TABLE X and DROP TRIGGER would fail if run twice, which works here because just one
  // role, the admin, gets through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Try("reader", c.sql), c.reader);
    EXPECT_EQ(Try("writer", c.sql), c.writer);
    EXPECT_EQ(Try("admin", c.sql), c.admin);
  }
}

TEST_F(RoleTest, DenialsSayWhichRuleRefused) {
  std::string text;
  EXPECT_EQ(Try("reader", "INSERT INTO T_CALC VALUES (1, 'x')", &text), 5);
  EXPECT_NE(text.find("the reader role may not write table T_CALC"), std::string::npos) << text;
  EXPECT_EQ(Try("writer", "CREATE TABLE X (A INT)", &text), 5);
  EXPECT_NE(text.find("the writer role may not change the schema"), std::string::npos) << text;
}

// SQLite's own tables move with the rows that need them, never by hand.
TEST_F(RoleTest, SqliteTablesFollowTheirRowsButNotAWriter) {
  // AUTOINCREMENT makes SQLite create sqlite_sequence and ANALYZE makes it create sqlite_stat1,
  // the two tables the statements below try to change.
  ASSERT_EQ(Try("admin",
                "CREATE TABLE AI (ID INTEGER PRIMARY KEY AUTOINCREMENT, V TEXT);"
                " CREATE INDEX AI_V ON AI (V); ANALYZE"),
            0);
  // SQLite updates sqlite_sequence itself while this insert runs, so the writer's statement must
  // pass although the same writer is refused a direct change below.
  EXPECT_EQ(Try("writer", "INSERT INTO AI (V) VALUES ('counted by sqlite_sequence')"), 0);
  std::string text;
  EXPECT_EQ(Try("writer", "DELETE FROM sqlite_sequence", &text), 5);
  EXPECT_NE(text.find("the writer role may not change table sqlite_sequence"), std::string::npos)
      << text;
  EXPECT_EQ(Try("writer", "UPDATE sqlite_stat1 SET stat = '1 1'"), 5);
  EXPECT_EQ(Try("admin", "UPDATE sqlite_stat1 SET stat = stat"), 0);
  ASSERT_TRUE(Open("reader", "reader-pw"));
  // One row was inserted, so the counter stands at 1; had the writer's DELETE gone through, there
  // would be no row for AI.
  EXPECT_EQ(Scalar("SELECT seq FROM sqlite_sequence WHERE name = 'AI'"), "1");
}

TEST_F(RoleTest, ReaderCannotWriteTheArchiveByProcedureOrRow) {
  ASSERT_TRUE(Open("reader", "reader-pw"));
  mMDBCliBlockBeg(obj_, 1);
  mMDBCliProc(obj_, "WRITE_ARCH", "TABLE_NAME=ARCH", nullptr, false, false);
  mMDBCliFldInt(obj_, "ID", 1);
  mMDBCliFldUnixMDT(obj_, "DT", 1);
  mMDBCliFldDouble(obj_, "VAL", 1);
  // The refusal has to show in the return value of the post as well as in the Error note checked
  // below.
  EXPECT_EQ(mMDBCliPost(obj_), MDE_FAILED);
  mMDBCliBlockEnd(obj_, true, false);
  mMDBCliBlockBeg(obj_, 1);
  mMDBCliRowNew(obj_, "ARCH", "");
  mMDBCliFldInt(obj_, "ID", 1);
  mMDBCliFldUnixMDT(obj_, "DT", 1);
  mMDBCliFldDouble(obj_, "VAL", 1);
  EXPECT_EQ(mMDBCliPost(obj_), MDE_FAILED);
  mMDBCliBlockEnd(obj_, true, false);
  auto errors = Errors();
  // One error for each block: a refused post is reported once, and ending its block adds no second
  // error.
  ASSERT_EQ(errors.size(), 2u);
  for (const Note& e : errors) {
    EXPECT_EQ(e.code, 5);
    EXPECT_NE(e.text.find("the reader role may not write table ARCH"), std::string::npos) << e.text;
  }
  // Both blocks were ended with a request to commit, yet a block with a refused post must report
  // that it did not.
  for (const Note& end : BlockEnds()) EXPECT_FALSE(end.commit);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCH"), "0");
}

}  // namespace
}  // namespace zelmde_engine_test
