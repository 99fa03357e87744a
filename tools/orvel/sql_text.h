// Splitting an SQL text into its statements, so that `orvel sql` can run and
// print each of them (the engine answers one result per call), by the rules
// of the database that will read them.
//
// SQLite (a database file): statements end at a semicolon that SQLite's own
// tokenizer calls the end of a complete statement (sqlite3_complete: quotes,
// [names], comments and trigger bodies are understood).
// PostgreSQL (a server): statements end at a semicolon outside quotes
// ('...' with doubled quotes, E'...' with backslash escapes as well, "..."),
// dollar quotes ($$...$$, $tag$...$tag$), comments (-- and nested /* */),
// parentheses and the BEGIN ... END body of CREATE FUNCTION or PROCEDURE, as
// psql ends them.
// A last statement may go without a semicolon. Pieces that hold only blanks
// and comments are no statements.
//
// Threads: any thread. Failure: std::bad_alloc only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

struct SqlStatement {
  std::string text;
  std::size_t line = 1;  // where it starts in the whole text, from 1
};

enum class SqlDialect { Sqlite, Postgres };

std::vector<SqlStatement> SplitSqlStatements(std::string_view text,
                                             SqlDialect dialect = SqlDialect::Sqlite);

// The statement's kind as psql names it: its first keyword, two for CREATE,
// DROP and ALTER ("CREATE TABLE"), in capitals.
std::string StatementTag(std::string_view statement);

}  // namespace orvel
