#include "tools/orvel/sql_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace orvel {
namespace {

std::size_t BlockCommentEnd(std::string_view text, std::size_t pos);

// Skips blanks and comments from `pos`; returns the position of the next
// token, or text.size(). PostgreSQL's /* */ comments nest, SQLite's do not.
std::size_t SkipBlanks(std::string_view text, std::size_t pos,
                       SqlDialect dialect = SqlDialect::Sqlite) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++pos;
    } else if (text.substr(pos, 2) == "--") {
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(pos, 2) == "/*" && dialect == SqlDialect::Postgres) {
      pos = BlockCommentEnd(text, pos);
    } else if (text.substr(pos, 2) == "/*") {
      const std::size_t end = text.find("*/", pos + 2);
      pos = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return pos;
}

bool HoldsStatement(std::string_view piece, SqlDialect dialect) {
  for (std::size_t pos = SkipBlanks(piece, 0, dialect); pos < piece.size();
       pos = SkipBlanks(piece, pos + 1, dialect)) {
    if (piece[pos] != ';') return true;
  }
  return false;
}

// Returns the next word in capitals and leaves `pos` behind it; the result is empty if something
// else, such as "(", comes next.
std::string Word(std::string_view text, std::size_t& pos) {
  pos = SkipBlanks(text, pos);
  std::string word;
  while (pos < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_')) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos])));
    ++pos;
  }
  return word;
}

bool IsIdentifierStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentifierChar(char c) {
  return IsIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
}

// The end of a quoted text that opens at `pos` with `quote` ('...' or "...":
// a doubled quote stays inside; with `escapes`, as in E'...', a backslash
// takes the next character too); text.size() when it never ends.
std::size_t QuotedEnd(std::string_view text, std::size_t pos, char quote, bool escapes) {
  for (++pos; pos < text.size(); ++pos) {
    if (escapes && text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == quote) {
      if (pos + 1 < text.size() && text[pos + 1] == quote) {
        ++pos;
      } else {
        return pos + 1;
      }
    }
  }
  return text.size();
}

// The end of a nested /* */ comment that opens at `pos`.
std::size_t BlockCommentEnd(std::string_view text, std::size_t pos) {
  int depth = 0;
  while (pos < text.size()) {
    if (text.substr(pos, 2) == "/*") {
      ++depth;
      pos += 2;
    } else if (text.substr(pos, 2) == "*/") {
      pos += 2;
      if (--depth == 0) return pos;
    } else {
      ++pos;
    }
  }
  return text.size();
}

// The length of the dollar-quote tag at `pos` ("$$", "$tag$"), 0 for none.
std::size_t DollarTagLength(std::string_view text, std::size_t pos) {
  std::size_t end = pos + 1;
  if (end < text.size() && IsIdentifierStart(text[end])) {
    while (end < text.size() && IsIdentifierChar(text[end]) && text[end] != '$') ++end;
  }
  return end < text.size() && text[end] == '$' ? end + 1 - pos : 0;
}

// Where each statement of a PostgreSQL text ends (one past its semicolon),
// as psql finds them.
std::vector<std::size_t> PostgresStatementEnds(std::string_view text) {
  std::vector<std::size_t> ends;
  int parens = 0;
  int bodies = 0;  // BEGIN ... END (and CASE ... END inside one) of a routine's body
  // The first letters of the statement's first words where they are
  // CREATE, OR, REPLACE, FUNCTION or PROCEDURE; how many words it has had.
  std::string lead;
  std::size_t words = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (text.substr(pos, 2) == "--") {
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end;
    } else if (text.substr(pos, 2) == "/*") {
      pos = BlockCommentEnd(text, pos);
    } else if (c == '\'' || c == '"') {
      pos = QuotedEnd(text, pos, c, false);
    } else if (c == '$') {
      const std::size_t tag = DollarTagLength(text, pos);
      if (tag == 0) {
        ++pos;  // $1, a parameter
      } else {
        const std::size_t close = text.find(text.substr(pos, tag), pos + tag);
        pos = close == std::string_view::npos ? text.size() : close + tag;
      }
    } else if (IsIdentifierStart(c)) {
      const std::size_t start = pos;
      while (pos < text.size() && IsIdentifierChar(text[pos])) ++pos;
      std::string word(text.substr(start, pos - start));
      for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (pos < text.size() && text[pos] == '\'' && word == "e") {
        pos = QuotedEnd(text, pos, '\'', true);  // E'...': backslash escapes
        continue;
      }
      if (words < 4 && words == lead.size() &&
          (word == "create" || word == "or" || word == "replace" || word == "function" ||
           word == "procedure")) {
        lead.push_back(word[0]);
      }
      ++words;
      const bool routine = lead.rfind("cf", 0) == 0 || lead.rfind("cp", 0) == 0 ||
                           lead.rfind("corf", 0) == 0 || lead.rfind("corp", 0) == 0;
      if (routine && parens == 0) {
        if (word == "begin") {
          ++bodies;
        } else if (word == "case" && bodies > 0) {
          ++bodies;
        } else if (word == "end" && bodies > 0) {
          --bodies;
        }
      }
    } else {
      if (c == '(') {
        ++parens;
      } else if (c == ')' && parens > 0) {
        --parens;
      } else if (c == ';' && parens == 0 && bodies == 0) {
        ends.push_back(pos + 1);
        lead.clear();
        words = 0;
      }
      ++pos;
    }
  }
  return ends;
}

}  // namespace

std::vector<SqlStatement> SplitSqlStatements(std::string_view text, SqlDialect dialect) {
  std::vector<SqlStatement> statements;
  std::size_t start = 0;
  std::size_t line = 1;
  auto add = [&](std::size_t end) {
    const std::string_view piece = text.substr(start, end - start);
    if (HoldsStatement(piece, dialect)) {
      const std::size_t first = SkipBlanks(piece, 0, dialect);
      const std::size_t lineOfFirst =
          line + static_cast<std::size_t>(std::count(piece.begin(), piece.begin() + first, '\n'));
      statements.push_back({std::string(piece), lineOfFirst});
    }
    line += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
    start = end;
  };
  if (dialect == SqlDialect::Postgres) {
    for (std::size_t end : PostgresStatementEnds(text)) add(end);
  } else {
    std::string candidate;
    for (std::size_t semicolon = text.find(';'); semicolon != std::string_view::npos;
         semicolon = text.find(';', semicolon + 1)) {
      candidate.assign(text.substr(start, semicolon + 1 - start));
      if (sqlite3_complete(candidate.c_str()) == 1) add(semicolon + 1);
    }
  }
  if (start < text.size()) add(text.size());
  return statements;
}

std::string StatementTag(std::string_view statement) {
  std::size_t pos = 0;
  std::string tag = Word(statement, pos);
  if (tag == "CREATE" || tag == "DROP" || tag == "ALTER") {
    std::string next = Word(statement, pos);
    // CREATE UNIQUE INDEX, CREATE TEMP TABLE: the object's kind follows.
    if (next == "UNIQUE" || next == "TEMP" || next == "TEMPORARY" || next == "VIRTUAL") {
      next = Word(statement, pos);
    }
    if (!next.empty()) tag += " " + next;
  }
  return tag.empty() ? std::string("statement") : tag;
}

}  // namespace orvel
