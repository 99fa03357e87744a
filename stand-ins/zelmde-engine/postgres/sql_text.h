// Reading SQL texts as PostgreSQL reads them, far enough to split a text into
// its statements, to find its named parameters (:NAME) and to replace them by
// positional ones ($1, $2, ...). Quotes ('...', E'...', "..."), dollar quotes
// ($tag$...$tag$), comments (-- and nested /* */) and casts (::) are skipped;
// a semicolon inside parentheses or inside the BEGIN ... END body of CREATE
// FUNCTION or PROCEDURE ends no statement (as psql reads a text).
//
// Threads: pure functions. Failure: none; an unterminated quote runs to the
// end of the text, where the server will refuse it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelmde_engine::postgres {

struct SqlStatement {
  std::string text;                 // with $n in place of every :NAME
  std::vector<std::string> params;  // the name of $1, $2, ... (as written)
  std::string keyword;              // the first word, upper case ("SELECT")
};

// The statements of `sql`, empty ones left out.
std::vector<SqlStatement> SplitStatements(std::string_view sql);

}  // namespace zelmde_engine::postgres
