// orvel write: rows of a CSV file into the archive or a table, in one block:
// as calls of a procedure (WRITE_ARCH unless --proc names another) or, with
// --rows, as new rows of the table.
#include <cstdio>
#include <memory>

#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/csv_table.h"
#include "tools/orvel/progress.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

struct WriteOptions {
  ConnectionOptions connection;
  std::filesystem::path file;
  std::string tableName = "ARCH";
  std::string procedure = "WRITE_ARCH";
  bool rows = false;
};

}  // namespace

Subcommand AddWriteCommand(CLI::App& app) {
  auto options = std::make_shared<WriteOptions>();
  CLI::App* command = app.add_subcommand(
      "write", "write the rows of a CSV file (a header line of column names first) in one block");
  command->add_option("file", options->file, "CSV file")->required()->check(CLI::ExistingFile);
  command->add_option("--table", options->tableName, "the table (TABLE_NAME) to write to")
      ->capture_default_str();
  auto* proc = command->add_option("--proc", options->procedure, "procedure called per row")
                   ->capture_default_str();
  command->add_flag("--rows", options->rows, "write each line as a new row of the table")
      ->excludes(proc);
  AddConnectionOptions(*command, options->connection);
  return {
      command, [options] {
        Connection connection(options->connection);
        // Every line is read and checked before the first is sent.
        const auto table =
            LoadCsvTable(options->file, Utf16(options->tableName), connection.Client());
        const std::u16string procedure = Utf16(options->procedure);
        {
          ElapsedTicker ticker("writing " + std::to_string(table.Rows().Count()) + " rows");
          connection.Run("write",
                         [&](auto& client) { client.WriteArch(table, !options->rows, procedure); });
        }
        std::printf("wrote %zu rows to %s%s\n", table.Rows().Count(), options->tableName.c_str(),
                    options->rows ? "" : (" through " + options->procedure).c_str());
        return kExitOk;
      }};
}

}  // namespace orvel
