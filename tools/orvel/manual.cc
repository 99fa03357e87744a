/*
 * Builds the closing part of the help text from two constant tables, one of environment variables
 * and one of exit statuses. EnvironmentAndExitStatusHelp walks each table in order and hands every
 * row to AppendEntry, which adds it to one growing string as a name and a wrapped meaning. Nothing
 * is kept between calls.
 */
#include "tools/orvel/manual.h"

#include <string_view>

#include "tools/orvel/command_error.h"
#include "tools/orvel/output_sink.h"

namespace orvel {
namespace {

struct Variable {
  std::string_view name;
  std::string_view meaning;
};

// What orvel reads from its environment, itself or through the engine and
// libpq.
constexpr Variable kEnvironment[] = {
    {"ORVEL_DB", "the database file, for --db"},
    {"ORVEL_HOST", "a PostgreSQL server, for --host server[/database]"},
    {"ORVEL_PORT", "the server's port, for --port"},
    {"ORVEL_USER", "the user name, for --user (default admin)"},
    {"ORVEL_PASSWORD", "the password, when --password-file is not given (else a prompt)"},
    {"ORVEL_NEW_PASSWORD",
     "the new password of user add and user password, when --new-password-file is not given"},
    {"PGSSLMODE, PGSSLROOTCERT",
     "TLS to a server, as libpq reads them (verify-full checks the server's certificate); "
     "libpq's other PG variables apply to what --host and --port do not say"},
    {"PGCONNECT_TIMEOUT", "seconds to wait for a server to answer (default 10)"},
    {"TZ", "the time zone of local times, read and printed (--utc for UTC)"},
};

// Every status orvel ends with, in the order the manual lists them; a new
// status gets its line here.
struct ExitStatusText {
  int status;
  std::string_view meaning;
};
constexpr ExitStatusText kExitStatuses[] = {
    {kExitOk, "done"},
    {kExitFailure,
     "the operation failed: a missing or unreadable database, a refused login, a bad CSV line, "
     "an error or a rolled-back block reported by the engine, output that could not be written, "
     "listen --count not reached in time, a demo step that did not check out"},
    {kExitUsage, "the command line was wrong: an unknown command or option, a bad value or time"},
    {kExitInterrupted,
     "stopped by Ctrl-C (SIGINT) while an operation ran: its block is not committed, and the "
     "engine rolls it back"},
    {kExitOutputClosed,
     "the reader of the output closed its end of the pipe (orvel range ... | head); nothing is "
     "said"},
};

// "  NAME  meaning", the meaning wrapped under a column.
void AppendEntry(std::string& out, std::string_view name, std::string_view meaning) {
  constexpr std::size_t kColumn = 22;
  constexpr std::size_t kWidth = 80;
  std::string line = "  " + std::string(name);
  // At least two spaces must part a name from its meaning. ORVEL_NEW_PASSWORD just fits, 2 + 18 +
  // 2 = 22; PGSSLMODE, PGSSLROOTCERT comes to 28 and gets a line of its own, with the meaning
  // starting below it.
  if (line.size() + 2 > kColumn) {
    out += line + "\n";
    line.clear();
  }
  line.resize(kColumn, ' ');
  std::size_t start = 0;
  while (start < meaning.size()) {
    std::size_t end = meaning.size();
    if (kColumn + (end - start) > kWidth) {
      // A line has room for 58 bytes of meaning (80 - 22). The search begins one past them, since
      // a space there is dropped and the words before it still fit. With no space to break at, the
      // rest of the meaning goes out on one overlong line.
      end = meaning.rfind(' ', start + (kWidth - kColumn));
      if (end == std::string_view::npos || end <= start) end = meaning.size();
    }
    line += std::string(meaning.substr(start, end - start));
    out += line + "\n";
    line.assign(kColumn, ' ');
    // Skips the space the line broke at; after the last piece this is one past the end, which
    // stops the loop.
    start = end + 1;
  }
}

}  // namespace

std::string EnvironmentAndExitStatusHelp() {
  std::string out = "Environment:\n";
  for (const Variable& variable : kEnvironment) AppendEntry(out, variable.name, variable.meaning);
  out += "\nExit status:\n";
  for (const ExitStatusText& status : kExitStatuses) {
    AppendEntry(out, std::to_string(status.status), status.meaning);
  }
  return out;
}

}  // namespace orvel
