// orvel read: the archived values of several ids at one moment (READ_ARCH).
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/time_text.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

// Finds the latest archived value of each given id at or before one moment and prints the result.
// AddReadCommand binds the command line to a shared ReadOptions and returns a callback that does
// the work after parsing. The callback turns the moment into Unix seconds, fits it to the
// archive's range, runs the query and prints through a sink. The connection must be open before
// that conversion, because the time style and ToUnixSeconds both take its client.
struct ReadOptions {
  ConnectionOptions connection;
  std::vector<std::int32_t> ids;
  std::string at = "now";
  std::string tableName = "ARCH";
  OutputOptions output;
};

}  // namespace

Subcommand AddReadCommand(CLI::App& app) {
  // CLI11 keeps references to these fields and fills them after this function has returned, so the
  // callback holds a share of the options to keep them alive.
  auto options = std::make_shared<ReadOptions>();
  CLI::App* command =
      app.add_subcommand("read", "the latest archived value of each id at or before one moment");
  command->add_option("ids", options->ids, "parameter ids")->required();
  command->add_option("--at", options->at, "the moment: ISO 8601 time, Unix seconds or now")
      ->capture_default_str();
  command->add_option("--table", options->tableName, "archive table")->capture_default_str();
  AddOutputOptions(*command, options->output);
  AddConnectionOptions(*command, options->connection);
  command->footer(R"(The archive holds times from 1901-12-13T20:45:52Z to 2038-01-19T03:14:07Z
(32-bit Unix seconds): a later moment gives the latest values it holds, an
earlier one is refused.

Examples:
  orvel read 101 102 --db plant.db
  orvel read 101 102 --at 2024-03-01T12:00 --db plant.db
  orvel read 101 --at 2024-03-01T11:00:00Z --format json --db plant.db)");
  return {command, [options] {
            const TimePoint at = ParseCommandLineTime(options->at, options->output.utc);
            Connection connection(options->connection);
            const TimeStyle style = options->output.Style(connection.Client());
            SeasonCheck seasons(style.offset);
            if (at.kind == TimePoint::Kind::LocalTime) seasons.Note(at.local, "--at");
            seasons.Warn(true);
            // Held in 64 bits, so that a moment beyond either 32-bit end can still be compared as
            // it is.
            std::int64_t seconds = ToUnixSeconds(at, connection.Client());
            // The archive holds 32-bit Unix seconds, and READ_ARCH takes its
            // moment so: nothing lies before the first, and everything it
            // holds lies at or before the last.
            if (seconds < std::numeric_limits<std::int32_t>::min()) {
              throw UsageError("--at " + options->at +
                               " lies before the first time the archive can hold "
                               "(1901-12-13T20:45:52Z, the least 32-bit Unix second): no value "
                               "lies at or before it");
            }
            // 2040-01-01T00:00:00Z, for example, is 2208988800 and becomes 2147483647.
            seconds = std::min<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::max());
            const std::u16string tableName = Utf16(options->tableName);
            const auto table = connection.Run("read", [&](auto& client) {
              return client.ProcQuery(options->ids, seconds, tableName);
            });
            // The printed times get a check of their own, apart from the one for --at, and it can
            // report only after PrintResult has been given it.
            SeasonCheck printed(style.offset);
            OutputSink sink;
            PrintResult(table, options->output, style, sink, &printed);
            printed.Warn(false);
            return kExitOk;
          }};
}

}  // namespace orvel
