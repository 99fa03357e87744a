// How orvel sql splits a text into statements: by SQLite's rules for a
// database file, by PostgreSQL's (as psql splits) for a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/orvel/sql_text.h"

namespace orvel {
namespace {

// The statements' texts without the blanks around them, with their lines.
std::vector<std::string> Split(std::string_view text, SqlDialect dialect,
                               std::vector<std::size_t>* lines = nullptr) {
  std::vector<std::string> out;
  for (const SqlStatement& statement : SplitSqlStatements(text, dialect)) {
    // This needs a statement with something other than blanks in it. For blanks alone the search
    // finds nothing and substr throws, so a splitter that gave out empty statements would fail the
    // tests here.
    const std::size_t first = statement.text.find_first_not_of(" \t\r\n");
    const std::size_t last = statement.text.find_last_not_of(" \t\r\n");
    out.push_back(statement.text.substr(first, last - first + 1));
    // The lines go in step with the texts: entry i of both is the same statement.
    if (lines) lines->push_back(statement.line);
  }
  return out;
}

using Texts = std::vector<std::string>;

// A semicolon ends a statement only outside quotes, comments, parentheses and a BEGIN ATOMIC body.
// A dollar quote closes only at its own tag, so the $$ inside $f$ is plain text. A quote that
// never closes takes the rest of the text as one statement, and a text of comments and semicolons
// gives none.
TEST(SqlText, ServerTextsSplitByPostgresRules) {
  // The compiler halves the backslashes. The splitter sees 'a\' as a finished string, but in
  // E'a''b\';c' the backslash hides the quote after it, so the string runs on past the semicolon
  // to the quote after c.
  const struct {
    const char* text;
    Texts statements;
  } cases[] = {
      {"SELECT 1; SELECT 2", {"SELECT 1;", "SELECT 2"}},
      {"DO $$ BEGIN PERFORM 1; PERFORM 2; END $$; SELECT 3",
       {"DO $$ BEGIN PERFORM 1; PERFORM 2; END $$;", "SELECT 3"}},
      {"CREATE FUNCTION f() RETURNS int AS $f$ SELECT 1; $$ ; $$ $f$ LANGUAGE sql; SELECT f()",
       {"CREATE FUNCTION f() RETURNS int AS $f$ SELECT 1; $$ ; $$ $f$ LANGUAGE sql;",
        "SELECT f()"}},
      // SQLite's [names] are no quotes here: each statement on its own.
      {"SELECT $$[$$; SELECT 2; SELECT $$]$$", {"SELECT $$[$$;", "SELECT 2;", "SELECT $$]$$"}},
      {"SELECT [a; SELECT b]", {"SELECT [a;", "SELECT b]"}},
      {"SELECT E'a''b\\';c' AS t; SELECT 2", {"SELECT E'a''b\\';c' AS t;", "SELECT 2"}},
      {"SELECT e'\\\\'; SELECT 2", {"SELECT e'\\\\';", "SELECT 2"}},
      // A standard string takes a backslash as itself.
      {"SELECT 'a\\'; SELECT 2", {"SELECT 'a\\';", "SELECT 2"}},
      {"SELECT 'it''s; fine'; SELECT \"a;\"\"b\"", {"SELECT 'it''s; fine';", "SELECT \"a;\"\"b\""}},
      {"SELECT 1 /* a /* nested; */ still; */; SELECT 2",
       {"SELECT 1 /* a /* nested; */ still; */;", "SELECT 2"}},
      {"SELECT 1 -- a comment; with a semicolon\n; SELECT 2",
       {"SELECT 1 -- a comment; with a semicolon\n;", "SELECT 2"}},
      // $1 is a parameter, an identifier may hold $, a tag ends at its $.
      {"SELECT $1; SELECT a$b$c FROM t; SELECT $x$;$x$",
       {"SELECT $1;", "SELECT a$b$c FROM t;", "SELECT $x$;$x$"}},
      {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO u VALUES (1); INSERT INTO u VALUES "
       "(2)); SELECT 1",
       {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO u VALUES (1); INSERT INTO u VALUES "
        "(2));",
        "SELECT 1"}},
      {"CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN "
       "true THEN 1 END; SELECT 2; END; SELECT f()",
       {"CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN "
        "true THEN 1 END; SELECT 2; END;",
        "SELECT f()"}},
      // BEGIN outside a routine's body ends nothing.
      {"BEGIN; SELECT 1; END", {"BEGIN;", "SELECT 1;", "END"}},
      {"; /* only /* a */ comment */ ;", {}},
      {"SELECT $$unterminated; SELECT 2", {"SELECT $$unterminated; SELECT 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Split(c.text, SqlDialect::Postgres), c.statements);
  }
}

// Here brackets quote a name, so the semicolon in [a;b] splits nothing, though the Postgres rules
// above split at it. A trigger's body stays in one piece up to its END, with the semicolons inside
// it.
TEST(SqlText, FileTextsKeepSqliteRules) {
  const struct {
    const char* text;
    Texts statements;
  } cases[] = {
      {"SELECT 1; SELECT 2", {"SELECT 1;", "SELECT 2"}},
      {"SELECT [a;b] FROM t; SELECT 2", {"SELECT [a;b] FROM t;", "SELECT 2"}},
      {"CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; SELECT 2; END; SELECT 3",
       {"CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; SELECT 2; END;", "SELECT 3"}},
      {"SELECT 'a\\'; SELECT 2", {"SELECT 'a\\';", "SELECT 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Split(c.text, SqlDialect::Sqlite), c.statements);
  }
}

TEST(SqlText, EachStatementKnowsItsLine) {
  std::vector<std::size_t> lines;
  Split("-- head\nSELECT 1;\n\n/* a\n/* b */\n*/ SELECT $$\n;\n$$;\nSELECT 3", SqlDialect::Postgres,
        &lines);
  EXPECT_EQ(lines, (std::vector<std::size_t>{2, 6, 9}));
}

}  // namespace
}  // namespace orvel
