// orvel calc: one text of the calculation table T_CALC, by record number.
#include <cstdint>
#include <iostream>
#include <memory>
#include <variant>

#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

struct CalcOptions {
  ConnectionOptions connection;
  std::int32_t index = 0;
};

// The number of records of T_CALC, as the count query answers it.
std::int64_t CalcRecordCount(Connection& connection) {
  const auto table = connection.Run("counting T_CALC", [](auto& client) {
    return client.SQLQuery(u"SELECT COUNT(*) FROM T_CALC", u"T_CALC_COUNT");
  });
  if (table.Rows().Count() != 1 || table.Columns().Count() != 1) {
    throw CommandError("counting T_CALC gave no answer");
  }
  const auto value = table.Rows()[0].Value(0);
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
  throw CommandError("counting T_CALC gave no number");
}

}  // namespace

Subcommand AddCalcCommand(CLI::App& app) {
  auto options = std::make_shared<CalcOptions>();
  CLI::App* command =
      app.add_subcommand("calc", "print the text of record N (from 0) of the table T_CALC");
  command->add_option("index", options->index, "record number, from 0")->required();
  AddConnectionOptions(*command, options->connection);
  command->footer(R"(Records are numbered from 0 in the order of their ID.

Examples:
  orvel calc 0 --db plant.db)");
  return {command, [options] {
            if (options->index < 0) throw UsageError("the record number must not be negative");
            Connection connection(options->connection);
            // The library reads whatever record the engine gives for a number
            // past the end; say so plainly instead.
            const std::int64_t count = CalcRecordCount(connection);
            if (options->index >= count) {
              throw CommandError("T_CALC has no record " + std::to_string(options->index) +
                                 " (it holds " + std::to_string(count) + ")");
            }
            const std::u16string text = connection.Run(
                "calc", [&](auto& client) { return client.CreateData(options->index); });
            std::cout << Utf8(text) << '\n';
            return kExitOk;
          }};
}

}  // namespace orvel
