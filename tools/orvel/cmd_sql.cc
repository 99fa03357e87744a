// orvel sql: run SQL statements and print the answer of each.
#include <unistd.h>

#include <memory>

#include "stand-ins/zelmde-engine/core/diagnostics.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/input_file.h"
#include "tools/orvel/sql_text.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

// Runs one or more SQL statements in order and prints a table, or a line saying what was done, for
// each. The callback of AddSqlCommand tells RunSql whether a statement argument was given, and
// StatementText picks the source of the text from that. RunSql splits the text and converts every
// statement to UTF-16 before it connects, so text that cannot be read stops the run with nothing
// executed. All statements then share one connection, one output sink and one season check.
struct SqlOptions {
  ConnectionOptions connection;
  std::string statement;
  std::optional<std::filesystem::path> file;
  std::string tableName = "RESULT";
  OutputOptions output;
};

// The text to run: the argument, the file of -f, or standard input.
std::string StatementText(const SqlOptions& options, bool statementGiven) {
  if (options.file) return ReadWholeInput(*options.file);
  // An argument of - falls through to standard input, even at a terminal.
  if (statementGiven && options.statement != "-") return options.statement;
  // With no argument at a terminal, a read would sit waiting for typed input, so this is refused;
  // a pipe or a redirected file goes on to the read below.
  if (!statementGiven && ::isatty(STDIN_FILENO) == 1) {
    throw UsageError("no statement: give one, -f FILE, or pipe it in on standard input");
  }
  return ReadWholeInput("-");
}

// What a statement without an answer did, as psql says it: "INSERT 0 3",
// "UPDATE 2", "DELETE 5" with the rows it changed itself (the engine's
// count; rows its triggers wrote are not in it), else the statement's kind.
std::string DoneText(const std::string& tag, std::int64_t changes) {
  // A negative count means there is none to show, so the tag stands alone.
  if (changes < 0) return tag;
  const std::string count = std::to_string(changes);
  if (tag == "INSERT") return "INSERT 0 " + count;  // psql's 0: the row's oid, which rows lack
  // A count of 0 is still printed: DELETE that matched no rows gives "DELETE 0".
  if (tag == "UPDATE" || tag == "DELETE" || tag == "REPLACE") return tag + " " + count;
  return tag;
}

int RunSql(const SqlOptions& options, bool statementGiven) {
  const std::string text = StatementText(options, statementGiven);
  // The port decides where a statement ends: above 0 the target is a server and its quoting rules
  // apply, else those of a database file.
  const std::vector<SqlStatement> statements = SplitSqlStatements(
      text, options.connection.port > 0 ? SqlDialect::Postgres : SqlDialect::Sqlite);
  if (statements.empty()) {
    throw CommandError("no statement to run: the text is empty or holds only comments");
  }
  // Each statement must be whole UTF-8 before the first one runs.
  std::vector<std::u16string> texts;
  for (const auto& statement : statements) {
    try {
      // Filled in the order of statements, so texts[i] below is the UTF-16 form of statements[i].
      texts.push_back(Utf16(statement.text));
    } catch (const CommandError&) {
      throw CommandError("the statement on line " + std::to_string(statement.line) +
                         " is not valid UTF-8");
    }
  }
  Connection connection(options.connection);
  const TimeStyle style = options.output.Style(connection.Client());
  SeasonCheck seasons(style.offset);
  const std::u16string tableName = Utf16(options.tableName);
  OutputSink sink;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const std::string what = statements.size() == 1
                                 ? std::string("the statement")
                                 : "statement " + std::to_string(i + 1) + " (line " +
                                       std::to_string(statements[i].line) + ")";
    const auto table =
        connection.Run(what, [&](auto& client) { return client.SQLQuery(texts[i], tableName); });
    // Columns are counted, not rows: a SELECT that finds nothing still has columns and is printed
    // as an empty result.
    if (table.Columns().Count() == 0) {
      // No answer: say what was done, as psql does.
      sink.Append(DoneText(StatementTag(statements[i].text),
                           zelmde_engine::LastStatementChanges(connection.Client().ObjId)) +
                  "\n");
    } else {
      // Formatted from the library's table itself, without a copy.
      PrintResult(table, options.output, style, sink, &seasons);
    }
    // The blank line goes between answers, not after the last, and only in the table format; the
    // other formats get no extra line in their output.
    if (i + 1 < statements.size() && options.output.format == OutputFormat::Table) {
      sink.Append("\n");
    }
    // Flushed for each statement, so the answers so far are out before a later statement can fail.
    sink.Flush();
  }
  // Reported once for the times of all results; an exception in the loop skips it.
  seasons.Warn(false);
  return kExitOk;
}

}  // namespace

Subcommand AddSqlCommand(CLI::App& app) {
  auto options = std::make_shared<SqlOptions>();
  CLI::App* command = app.add_subcommand(
      "sql", "run SQL statements and print the answer of each (the table, or what was done)");
  auto* statement = command->add_option(
      "statement", options->statement,
      "the SQL text: one statement or several separated by ';' (- or none: standard input)");
  // With excludes, CLI11 refuses a command line that has both the file and the argument, so
  // StatementText never has to choose between them.
  command->add_option("-f,--file", options->file, "read the SQL text from this file (-: stdin)")
      ->excludes(statement);
  command->add_option("--table", options->tableName, "name given to each result table")
      ->capture_default_str();
  AddOutputOptions(*command, options->output);
  AddConnectionOptions(*command, options->connection);
  command->footer(R"help(Each statement runs in its own block, in order; the first that fails stops
the run (the ones before it stay done). A statement without an answer prints
what it did as psql does: INSERT 0 3, UPDATE 2, DELETE 5 (the rows it changed
itself, not those its triggers wrote), else its kind (CREATE TABLE).

Times in SQL: ARCH_TIME('2024-03-10T12:00:00') is an ISO 8601 text as the
time the archive stores (Unix seconds in a file, a timestamptz on a server;
no zone is UTC, or add Z, +01:00), so a filter on DT means the same on both:
  WHERE DT >= ARCH_TIME('2024-03-10') AND DT < ARCH_TIME('2024-03-11')
A text goes by the file's rules (SQLite's tokenizer) or, with --port, by the
server's (PostgreSQL's: dollar quotes, E'' strings, nested comments).

Examples:
  orvel sql "SELECT ID, COUNT(*) AS N FROM ARCH GROUP BY ID" --db plant.db
  orvel sql "SELECT COUNT(*) FROM ARCH WHERE DT >= ARCH_TIME('2024-03-10')" --db plant.db
  orvel sql "SELECT * FROM T_CALC" --db plant.db --format json
  orvel sql -f schema.sql --db plant.db
  echo "DELETE FROM ARCH WHERE ID = 7" | orvel sql --db plant.db)help");
  // The count tells an argument left out from one given as empty text, which options->statement
  // alone cannot show.
  return {command, [options, statement] { return RunSql(*options, statement->count() > 0); }};
}

}  // namespace orvel
