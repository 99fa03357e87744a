// A small lexer of PostgreSQL's SQL: statements, parameters, first words.
#include "stand-ins/zelmde-engine/postgres/sql_text.h"

#include "stand-ins/zelmde-engine/core/names.h"

namespace zelmde_engine::postgres {

namespace {

// Bytes from 0x80 count as letters, so names in UTF-8 pass without decoding.
bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
// A dollar sign may continue a name but not start one.
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// The end of the dollar quote tag starting at `at` ("$tag$"), or npos.
std::size_t DollarTagEnd(std::string_view sql, std::size_t at) {
  std::size_t i = at + 1;
  if (i < sql.size() && sql[i] >= '0' && sql[i] <= '9') return std::string_view::npos;  // $1
  while (i < sql.size() && sql[i] != '$') {
    if (!IsIdentChar(sql[i]) || sql[i] == '$') return std::string_view::npos;
    ++i;
  }
  // Returns the position behind the second dollar sign; for the empty tag "$$" that is at + 2.
  return i < sql.size() ? i + 1 : std::string_view::npos;
}

// Reads a text once, left to right, one lexical element at a time; each
// element appends itself to the statement in progress. Whitespace and
// comments before a statement's first word are dropped.
class StatementSplitter {
 public:
  explicit StatementSplitter(std::string_view sql) : sql_(sql) {}

  std::vector<SqlStatement> Split() {
    while (i_ < sql_.size()) Step();
    Finish();
    return std::move(out_);
  }

 private:
  void Step() {
    char c = sql_[i_];
    if (c == ';' && parens_ == 0 && bodies_ == 0) {
      Finish();
      ++i_;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      if (hasContent_) current_.text.push_back(c);
      ++i_;
    } else if (c == '-' && Next() == '-') {
      LineComment();
    } else if (c == '/' && Next() == '*') {
      BlockComment();
    } else {
      hasContent_ = true;
      if (c == '\'' || c == '"') {
        Quoted(c);
      } else if (c == '$' && DollarQuoted()) {
        // copied whole, tag to tag
      } else if (c == ':' && Next() == ':') {
        current_.text.append("::");  // a cast, not a parameter
        i_ += 2;
      } else if (c == ':' && IsIdentStart(Next())) {
        Parameter();
      } else if (IsIdentStart(c)) {
        Word();
      } else {
        if (c == '(') ++parens_;
        if (c == ')' && parens_ > 0) --parens_;
        current_.text.push_back(c);
        ++i_;
      }
    }
  }

  char Next() const { return i_ + 1 < sql_.size() ? sql_[i_ + 1] : '\0'; }

  void Finish() {
    if (hasContent_) out_.push_back(std::move(current_));
    current_ = SqlStatement{};
    hasContent_ = false;
    lead_.clear();
    words_ = 0;
  }

  void KeepIfInside(std::size_t start) {
    if (hasContent_) current_.text.append(sql_.substr(start, i_ - start));
  }

  void LineComment() {
    std::size_t start = i_;
    i_ = std::min(sql_.find('\n', i_), sql_.size());
    KeepIfInside(start);
  }

  // PostgreSQL's block comments nest.
  void BlockComment() {
    std::size_t start = i_, n = sql_.size();
    int depth = 0;
    while (i_ < n) {
      if (sql_[i_] == '/' && Next() == '*') {
        ++depth;
        i_ += 2;
      } else if (sql_[i_] == '*' && Next() == '/') {
        i_ += 2;
        if (--depth == 0) break;
      } else {
        ++i_;
      }
    }
    KeepIfInside(start);
  }

  // '...' and "...", a doubled quote standing for itself; E'...' also takes
  // backslash escapes.
  void Quoted(char quote) {
    bool escapes = quote == '\'' && i_ > 0 && (sql_[i_ - 1] == 'E' || sql_[i_ - 1] == 'e') &&
                   (i_ < 2 || !IsIdentChar(sql_[i_ - 2]));
    std::size_t start = i_++, n = sql_.size();
    while (i_ < n) {
      if (escapes && sql_[i_] == '\\') {
        i_ += 2;
      } else if (sql_[i_] == quote && Next() == quote) {
        i_ += 2;
      } else if (sql_[i_++] == quote) {
        break;
      }
    }
    i_ = std::min(i_, n);
    current_.text.append(sql_.substr(start, i_ - start));
  }

  // $tag$...$tag$; false when the $ starts no tag ($1, a lone $).
  bool DollarQuoted() {
    std::size_t tagEnd = DollarTagEnd(sql_, i_);
    if (tagEnd == std::string_view::npos) return false;
    std::string_view tag = sql_.substr(i_, tagEnd - i_);
    std::size_t close = sql_.find(tag, tagEnd);
    std::size_t end = close == std::string_view::npos ? sql_.size() : close + tag.size();
    current_.text.append(sql_.substr(i_, end - i_));
    i_ = end;
    return true;
  }

  // :NAME becomes $n, the same name (as the server compares names) the same n.
  void Parameter() {
    std::size_t start = ++i_;
    while (i_ < sql_.size() && IsIdentChar(sql_[i_]) && sql_[i_] != '$') ++i_;
    std::string name(sql_.substr(start, i_ - start));
    std::size_t index = 0;
    while (index < current_.params.size() && !SameIdentifier(current_.params[index], name)) {
      ++index;
    }
    if (index == current_.params.size()) current_.params.push_back(name);
    current_.text += "$" + std::to_string(index + 1);
  }

  // A semicolon inside the BEGIN ... END body of CREATE FUNCTION or
  // PROCEDURE ends no statement, as psql reads it. `lead_` holds the first
  // letters of the statement's first words while they are CREATE, OR,
  // REPLACE, FUNCTION or PROCEDURE.
  void Word() {
    std::size_t start = i_;
    while (i_ < sql_.size() && IsIdentChar(sql_[i_])) ++i_;
    std::string_view word = sql_.substr(start, i_ - start);
    std::string folded = Fold(word);
    if (current_.keyword.empty()) current_.keyword = folded;
    current_.text.append(word);
    if (words_ < 4 && words_ == lead_.size() &&
        (folded == "CREATE" || folded == "OR" || folded == "REPLACE" || folded == "FUNCTION" ||
         folded == "PROCEDURE")) {
      lead_.push_back(folded[0]);
    }
    ++words_;
    bool routine = lead_.starts_with("CF") || lead_.starts_with("CP") ||
                   lead_.starts_with("CORF") || lead_.starts_with("CORP");
    if (!routine || parens_ != 0) return;
    if (folded == "BEGIN" || (folded == "CASE" && bodies_ > 0)) {
      ++bodies_;
    } else if (folded == "END" && bodies_ > 0) {
      --bodies_;
    }
  }

  std::string_view sql_;
  std::size_t i_ = 0;
  std::vector<SqlStatement> out_;
  SqlStatement current_;
  bool hasContent_ = false;
  // A semicolon inside parentheses (a rule's actions) ends no statement.
  int parens_ = 0, bodies_ = 0;
  std::string lead_;
  std::size_t words_ = 0;
};

}  // namespace

std::vector<SqlStatement> SplitStatements(std::string_view sql) {
  return StatementSplitter(sql).Split();
}

}  // namespace zelmde_engine::postgres
