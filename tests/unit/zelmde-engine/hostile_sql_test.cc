// SQL as an attacker writes it: functions that reach into the process,
// SQLite's internal and shadow tables, the engine's own event names, and
// statements that never end. Each role may use what its allow-list names and
// nothing else.
#include <cstdlib>

#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

constexpr int kOk = 0, kSql = 4, kDenied = 5;
// Refused, by the authorizer (5) or by SQLite's own guard of the table (4),
// whichever comes first for the role.
constexpr int kRefused = -1;

class HostileSqlTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // An FTS table of each kind, so their shadow tables and the tokenizer
    // pointer exist to be attacked.
    ASSERT_EQ(Try("admin",
                  "CREATE VIRTUAL TABLE DOCS USING fts5(BODY);"
                  " CREATE VIRTUAL TABLE OLD_DOCS USING fts4(BODY);"
                  " INSERT INTO DOCS VALUES ('pump three is hot');"
                  " INSERT INTO OLD_DOCS VALUES ('pump three is hot')"),
              kOk);
  }
};

TEST_F(HostileSqlTest, EachRoleMayUseWhatItsAllowListNamesAndNothingElse) {
  struct Case {
    const char* sql;
    int reader, writer, admin;
  };
  const Case cases[] = {
      // Functions of SQLite's core, dates, math, JSON and aggregates.
      {"SELECT abs(-1), lower('A'), printf('%d', 5), unixepoch('2024-01-01'), sqrt(4),"
       " json_extract('{\"a\":1}', '$.a'), '{\"a\":2}' ->> 'a', group_concat(BODY) FROM DOCS",
       kOk, kOk, kOk},
      {"WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 10)"
       " SELECT sum(X), row_number() OVER () FROM C",
       kOk, kOk, kOk},
      {"SELECT highlight(DOCS, 0, '[', ']'), bm25(DOCS) FROM DOCS WHERE DOCS MATCH 'pump'", kOk,
       kOk, kOk},
      {"SELECT snippet(OLD_DOCS), offsets(OLD_DOCS) FROM OLD_DOCS WHERE OLD_DOCS MATCH 'hot'", kOk,
       kOk, kOk},
      // Functions that reach into the process or the build: no one.
      {"SELECT fts3_tokenizer('simple')", kDenied, kDenied, kDenied},
      {"SELECT fts3_tokenizer('simple', x'4141414141414141')", kDenied, kDenied, kDenied},
      {"SELECT load_extension('libc.so.6')", kDenied, kDenied, kDenied},
      {"SELECT sqlite_compileoption_used('ENABLE_FTS3_TOKENIZER')", kDenied, kDenied, kDenied},
      {"SELECT fts5(NULL)", kDenied, kDenied, kDenied},
      // Tables of SQLite's storage and statements.
      {"SELECT * FROM dbstat", kDenied, kDenied, kDenied},
      {"SELECT * FROM sqlite_stmt", kDenied, kDenied, kDenied},
      {"SELECT name FROM sqlite_schema", kOk, kOk, kOk},
      // Shadow tables of full-text tables: written by their tables only.
      {"INSERT INTO DOCS VALUES ('valve open')", kDenied, kOk, kOk},
      {"INSERT INTO DOCS_data VALUES (99, x'00')", kRefused, kRefused, kRefused},
      {"UPDATE DOCS_config SET v = 99", kRefused, kRefused, kRefused},
      {"DELETE FROM OLD_DOCS_segdir", kRefused, kRefused, kRefused},
      {"INSERT INTO OLD_DOCS_content VALUES (9, 'forged')", kRefused, kRefused, kRefused},
      // The engine's own tables.
      {"INSERT INTO ZELMDE_EVENTS (NAME, FIELDS, RAISED) VALUES ('ARCH', x'', 0)", kDenied, kDenied,
       kOk},
      {"UPDATE ZELMDE_USERS SET ROLE = ROLE", kDenied, kDenied, kOk},
      // The engine's own event names.
      {"SELECT RAISE_EVENT('ALARM', 'LEVEL', 3)", kDenied, kOk, kOk},
      {"SELECT RAISE_EVENT('ZELMDE_EVENTS_LOST', 'COUNT', 5)", kDenied, kDenied, kDenied},
      {"SELECT RAISE_EVENT('zelmde_events_lost', 'COUNT', 5)", kDenied, kDenied, kDenied},
      {"SELECT RAISE_EVENT('ZELMDE_ANYTHING', 'COUNT', 5)", kDenied, kDenied, kDenied},
      {"SELECT RAISE_EVENT('ALARM' || char(0) || 'X', 'LEVEL', 3)", kDenied, kSql, kSql},
      {"SELECT RAISE_EVENT('ALARM', 'TEXT', 'cut' || char(0) || 'here')", kDenied, kSql, kSql},
      // Schema: admins only, virtual tables of the listed modules only.
      {"CREATE VIRTUAL TABLE TOK USING fts3tokenize(simple)", kDenied, kDenied, kDenied},
      {"CREATE VIRTUAL TABLE MORE_DOCS USING fts5(BODY)", kDenied, kDenied, kOk},
      {"CREATE TEMP TABLE SCRATCH (A)", kDenied, kDenied, kOk},
      {"ALTER TABLE T_CALC ADD COLUMN NOTE TEXT", kDenied, kDenied, kOk},
      // Pragmas: reports for all, upkeep for admins, nothing that changes
      // the journal, the schema's bytes or the engine's marks.
      {"PRAGMA table_info(ARCH)", kOk, kOk, kOk},
      {"PRAGMA integrity_check", kDenied, kDenied, kOk},
      {"PRAGMA writable_schema = 1", kDenied, kDenied, kDenied},
      {"PRAGMA user_version = 7", kDenied, kDenied, kDenied},
      {"PRAGMA application_id = 7", kDenied, kDenied, kDenied},
      {"PRAGMA trusted_schema = 1", kDenied, kDenied, kDenied},
      {"PRAGMA journal_mode = OFF", kDenied, kDenied, kDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    for (auto [user, expected] : {std::pair{"reader", c.reader}, std::pair{"writer", c.writer},
                                  std::pair{"admin", c.admin}}) {
      std::string text;
      int code = Try(user, c.sql, &text);
      if (expected == kRefused) {
        EXPECT_TRUE(code == kSql || code == kDenied) << user << ": " << code << " " << text;
      } else {
        EXPECT_EQ(code, expected) << user << ": " << text;
      }
    }
  }
}

TEST_F(HostileSqlTest, RefusalsNameWhatWasRefused) {
  const struct {
    const char* user;
    const char* sql;
    const char* says;
  } cases[] = {
      {"reader", "SELECT fts3_tokenizer('simple')", "the function fts3_tokenizer is not allowed"},
      {"reader", "SELECT RAISE_EVENT('E', 'A', 1)", "the reader role may not raise events"},
      {"writer", "SELECT RAISE_EVENT('ZELMDE_EVENTS_LOST', 'COUNT', 5)",
       "event names beginning with ZELMDE_ are the engine's own"},
      {"writer", "INSERT INTO DOCS_data VALUES (99, x'00')", "may not be modified"},
      {"admin", "CREATE VIRTUAL TABLE TOK USING fts3tokenize(simple)",
       "virtual tables of module fts3tokenize are not allowed"},
      {"writer", "SELECT * FROM dbstat", "table dbstat cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string text;
    EXPECT_NE(Try(c.user, c.sql, &text), kOk);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

// The full-text tables still work for those who may use them, and the
// tokenizer pointer never leaves the engine.
TEST_F(HostileSqlTest, FullTextTablesWorkThroughTheirOwnTablesOnly) {
  ASSERT_EQ(Try("writer",
                "INSERT INTO DOCS VALUES ('valve open'); DELETE FROM DOCS WHERE"
                " BODY MATCH 'pump'"),
            kOk);
  ASSERT_TRUE(Open("reader", "reader-pw"));
  EXPECT_EQ(Scalar("SELECT BODY FROM DOCS WHERE DOCS MATCH 'valve'"), "valve open");
  EXPECT_EQ(Scalar("SELECT count(*) FROM DOCS"), "1");
}

class StatementLimitTest : public HostileSqlTest {
 protected:
  void SetUp() override {
    setenv("ZELMDE_LOCAL_STATEMENT_MS", "200", 1);
    HostileSqlTest::SetUp();  // MDEInit reads the setting
  }
  void TearDown() override {
    HostileSqlTest::TearDown();
    unsetenv("ZELMDE_LOCAL_STATEMENT_MS");
    MDEInit(64);
  }
};

TEST_F(StatementLimitTest, EndlessStatementsStopAtTheLimitAndTheNextRuns) {
  const struct {
    const char* user;
    const char* sql;
  } endless[] = {
      {"reader",
       "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C)"
       " SELECT count(*) FROM C"},
      {"writer",
       "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C)"
       " INSERT INTO T_CALC (TEXT) SELECT 'x' FROM C"},
      // A statement whose every row runs another (the event log's insert)
      // keeps its own clock.
      {"writer",
       "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C)"
       " SELECT count(RAISE_EVENT('TICK', 'N', X)) FROM C"},
  };
  for (const auto& c : endless) {
    SCOPED_TRACE(c.sql);
    std::string text;
    EXPECT_EQ(Try(c.user, c.sql, &text), kSql);
    EXPECT_NE(text.find("the statement ran longer than its time limit of 200 ms"),
              std::string::npos)
        << text;
    EXPECT_EQ(Try(c.user, "SELECT count(*) FROM T_CALC"), kOk);
  }
  // Nothing of the stopped writes stayed.
  ASSERT_TRUE(Open("reader", "reader-pw"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM T_CALC"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM ZELMDE_EVENTS WHERE NAME = 'TICK'"), "0");
}

}  // namespace
}  // namespace zelmde_engine_test
