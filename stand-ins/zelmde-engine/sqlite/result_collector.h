// Collects the rows of SQLite statements into the columns of a result array,
// converting texts to the ANSI code page, then fixes each column's type code
// (see SettleColumn) and hands everything to the array.
//
// Threads: one thread. Failure: SqliteError from stepping; std::bad_alloc.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stand-ins/zelmde-engine/core/result_array.h"

namespace zelmde_engine {

class ResultCollector {
 public:
  // Starts a result with the columns of `stmt`. `codes`, when given, holds
  // one declared code per column in place of the columns' declared types.
  void Begin(sqlite3_stmt* stmt, const int* codes = nullptr);
  // Starts a result with copies of `columns`, as Describe gave them: a plan
  // whose columns' names are ASCII (the same in every code page) describes
  // them once.
  void Begin(std::vector<ResultColumn> columns);
  // The columns Begin(stmt, codes) starts with: names and declared codes.
  static std::vector<ResultColumn> Describe(sqlite3_stmt* stmt, const int* codes = nullptr);
  // Steps `stmt` to its end, adding every row; with `most` >= 0 stops after
  // that many rows (a statement whose LIMIT says there are no more is reset
  // rather than stepped to its end). Resets the statement on every path.
  void AddRows(sqlite3* db, sqlite3_stmt* stmt, std::int64_t most = -1);
  // Makes room for `rows` rows (a hint, after Begin).
  void Reserve(std::size_t rows);
  bool started() const { return started_; }
  // Settles the columns and moves them into `array`; the collector is empty
  // afterwards.
  void Finish(ResultArray& array);

 private:
  void AddRow(sqlite3_stmt* stmt);
  // Appends a text (converted to ANSI) or a blob to the arena, with its NUL.
  Slot AddBytes(sqlite3_value* value, bool isText);

  // What a column's declared code lets AddRow skip of its statistics (see
  // the cheaper forms of ColumnStats).
  enum class Shape : std::uint8_t { kAny, kWhole, kDouble };
  static Shape ShapeOf(int declaredCode);

  bool started_ = false;
  bool ansiIsUtf8_ = true;
  std::vector<ResultColumn> columns_;
  std::vector<Shape> shapes_;  // one per column
  std::size_t rows_ = 0;
  std::string arena_;
};

}  // namespace zelmde_engine
