// orvel sql: run one SQL statement and print its answer.
#include <iostream>
#include <memory>

#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

struct SqlOptions {
  ConnectionOptions connection;
  std::string statement;
  std::string tableName = "RESULT";
  OutputFormat format = OutputFormat::Table;
};

}  // namespace

Subcommand AddSqlCommand(CLI::App& app) {
  auto options = std::make_shared<SqlOptions>();
  CLI::App* command = app.add_subcommand("sql", "run an SQL statement and print the table");
  command->add_option("statement", options->statement, "the SQL statement")->required();
  command->add_option("--table", options->tableName, "name given to the result table")
      ->capture_default_str();
  AddFormatOption(*command, options->format);
  AddConnectionOptions(*command, options->connection);
  return {command, [options] {
            Connection connection(options->connection);
            const std::u16string statement = Utf16(options->statement);
            const std::u16string tableName = Utf16(options->tableName);
            const auto table = connection.Run("the statement", [&](auto& client) {
              return client.SQLQuery(statement, tableName);
            });
            PrintTable(table, options->format, std::cout);
            return kExitOk;
          }};
}

}  // namespace orvel
