/*
 * Cuts an SQL text into statements and names the kind of a statement. SplitSqlStatements tries
 * each semicolon as an end and lets SQLite decide whether the piece so far is complete, then drops
 * pieces without content. StatementTag reads the leading keywords. Both rely on SkipBlanks to step
 * over blanks and comments.
 */
#include "tools/orvel/sql_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace orvel {
namespace {

// Skips blanks and comments from `pos`; returns the position of the next
// token, or text.size().
std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++pos;
    } else if (text.substr(pos, 2) == "--") {
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(pos, 2) == "/*") {
      const std::size_t end = text.find("*/", pos + 2);
      pos = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return pos;
}

// Lone semicolons do not count either: ";; -- note" holds no statement.
bool HoldsStatement(std::string_view piece) {
  for (std::size_t pos = SkipBlanks(piece, 0); pos < piece.size();
       pos = SkipBlanks(piece, pos + 1)) {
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

}  // namespace

std::vector<SqlStatement> SplitSqlStatements(std::string_view text) {
  std::vector<SqlStatement> statements;
  std::size_t start = 0;
  std::size_t line = 1;
  auto add = [&](std::size_t end) {
    const std::string_view piece = text.substr(start, end - start);
    if (HoldsStatement(piece)) {
      const std::size_t first = SkipBlanks(piece, 0);
      const std::size_t lineOfFirst =
          line + static_cast<std::size_t>(std::count(piece.begin(), piece.begin() + first, '\n'));
      statements.push_back({std::string(piece), lineOfFirst});
    }
    line += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
    start = end;
  };
  std::string candidate;
  for (std::size_t semicolon = text.find(';'); semicolon != std::string_view::npos;
       semicolon = text.find(';', semicolon + 1)) {
    // SQLite needs a null-terminated string, hence the copy. It runs from the start of the piece,
    // so in "SELECT ';';" the quoted semicolon leaves an open string and the search goes on.
    candidate.assign(text.substr(start, semicolon + 1 - start));
    if (sqlite3_complete(candidate.c_str()) == 1) add(semicolon + 1);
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
