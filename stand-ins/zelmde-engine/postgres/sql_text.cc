// A small lexer of PostgreSQL's SQL: statements, parameters, first words.
#include "stand-ins/zelmde-engine/postgres/sql_text.h"

#include "stand-ins/zelmde-engine/core/names.h"

namespace zelmde_engine::postgres {

namespace {

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// The end of the dollar quote tag starting at `at` ("$tag$"), or npos.
std::size_t DollarTagEnd(std::string_view sql, std::size_t at) {
  std::size_t i = at + 1;
  if (i < sql.size() && sql[i] >= '0' && sql[i] <= '9') return std::string_view::npos;  // $1
  while (i < sql.size() && sql[i] != '$') {
    if (!IsIdentChar(sql[i]) || sql[i] == '$') return std::string_view::npos;
    ++i;
  }
  return i < sql.size() ? i + 1 : std::string_view::npos;
}

}  // namespace

std::vector<SqlStatement> SplitStatements(std::string_view sql) {
  std::vector<SqlStatement> out;
  SqlStatement current;
  bool hasContent = false;
  auto finish = [&] {
    if (hasContent) out.push_back(std::move(current));
    current = SqlStatement{};
    hasContent = false;
  };
  // A semicolon inside parentheses (a rule's actions) or inside the BEGIN
  // ... END body of CREATE FUNCTION or PROCEDURE ends no statement, as psql
  // reads it. `lead` holds the first letters of the statement's first words
  // while they are CREATE, OR, REPLACE, FUNCTION or PROCEDURE.
  int parens = 0, bodies = 0;
  std::string lead;
  std::size_t words = 0;
  std::size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (c == ';' && parens == 0 && bodies == 0) {
      finish();
      lead.clear();
      words = 0;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      if (hasContent) current.text.push_back(c);
      ++i;
      continue;
    }
    // Comments.
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? n : end;
      if (hasContent) current.text.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t start = i;
      int depth = 0;
      while (i < n) {
        if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (sql[i] == '*' && i + 1 < n && sql[i + 1] == '/') {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
      if (hasContent) current.text.append(sql.substr(start, i - start));
      continue;
    }
    hasContent = true;
    // Quotes.
    if (c == '\'' || c == '"') {
      bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                     (i < 2 || !IsIdentChar(sql[i - 2]));
      std::size_t start = i++;
      while (i < n) {
        if (escapes && sql[i] == '\\') {
          i += 2;
          continue;
        }
        if (sql[i] == c) {
          if (i + 1 < n && sql[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      i = std::min(i, n);
      current.text.append(sql.substr(start, i - start));
      continue;
    }
    if (c == '$') {
      std::size_t tagEnd = DollarTagEnd(sql, i);
      if (tagEnd != std::string_view::npos) {
        std::string_view tag = sql.substr(i, tagEnd - i);
        std::size_t close = sql.find(tag, tagEnd);
        std::size_t end = close == std::string_view::npos ? n : close + tag.size();
        current.text.append(sql.substr(i, end - i));
        i = end;
        continue;
      }
    }
    // Casts, then parameters.
    if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      current.text.append("::");
      i += 2;
      continue;
    }
    if (c == ':' && i + 1 < n && IsIdentStart(sql[i + 1])) {
      std::size_t start = ++i;
      while (i < n && IsIdentChar(sql[i]) && sql[i] != '$') ++i;
      std::string name(sql.substr(start, i - start));
      std::size_t index = 0;
      while (index < current.params.size() && !SameIdentifier(current.params[index], name)) {
        ++index;
      }
      if (index == current.params.size()) current.params.push_back(name);
      current.text += "$" + std::to_string(index + 1);
      continue;
    }
    if (IsIdentStart(c)) {
      std::size_t start = i;
      while (i < n && IsIdentChar(sql[i])) ++i;
      std::string_view word = sql.substr(start, i - start);
      std::string folded = Fold(word);
      if (current.keyword.empty()) current.keyword = folded;
      current.text.append(word);
      if (words < 4 && words == lead.size() &&
          (folded == "CREATE" || folded == "OR" || folded == "REPLACE" || folded == "FUNCTION" ||
           folded == "PROCEDURE")) {
        lead.push_back(folded[0]);
      }
      ++words;
      bool routine = lead.starts_with("CF") || lead.starts_with("CP") || lead.starts_with("CORF") ||
                     lead.starts_with("CORP");
      if (routine && parens == 0) {
        if (folded == "BEGIN" || (folded == "CASE" && bodies > 0)) {
          ++bodies;
        } else if (folded == "END" && bodies > 0) {
          --bodies;
        }
      }
      continue;
    }
    if (c == '(') ++parens;
    if (c == ')' && parens > 0) --parens;
    current.text.push_back(c);
    ++i;
  }
  finish();
  return out;
}

}  // namespace zelmde_engine::postgres
