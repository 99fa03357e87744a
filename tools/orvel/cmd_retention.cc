// orvel retention: how long an archive table keeps its values (a setting in
// the database, none by default), and the expiry that deletes what is older.
// Setting a limit needs an admin's login; expiring needs a writer's (on a
// server, an admin's login also drops whole expired partitions).
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stand-ins/zelmde-engine/core/admin.h"
#include "stand-ins/zelmde-engine/core/retention.h"
#include "tools/orvel/administration.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

struct RetentionOptions {
  ConnectionOptions connection;
  std::string table;
  std::string keep;  // "730d", "730" or "none"; empty: leave as it is
  bool expire = false;
  OutputFormat format = OutputFormat::Table;
};

// "730d" or "730" is 730 days; "none" is no limit.
std::optional<std::int32_t> ParseKeep(const std::string& text) {
  if (text == "none") return std::nullopt;
  std::string digits = text;
  if (!digits.empty() && digits.back() == 'd') digits.pop_back();
  if (digits.empty() || digits.size() > 7 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    throw CommandError("--keep takes a number of days (730d) or none, not \"" + text + "\"");
  }
  return std::stoi(digits);
}

// The database's retention, on a file or a server, after the login has been
// checked by a session.
class RetentionStore {
 public:
  explicit RetentionStore(const ConnectionOptions& options) : options_(options) {
    const Secret password =
        ReadPassword(ConnectionPassword(options), "Password for " + options.user + ": ", false);
    const Connection session(options, password);  // checks the login
    database_ = session.Database().string();
    admin_ = AdministrationOf(options, password.Value());
    zelmde_engine::AdminLogin login;
    login.port = static_cast<std::uint32_t>(options.port > 0 ? options.port : 0);
    login.host = login.port > 0 ? options.host : options.db.string();
    login.user = options.user;
    // A file's permissions are its login: only a server needs the password.
    if (login.port > 0) login.password = password.Value();
    retention_ = zelmde_engine::RetentionFor(std::move(login));
  }

  // On a file, the roles are the engine's: the login must hold `role` at
  // least. A server checks its own grants.
  void Require(zelmde_engine::Role role, const char* what) {
    if (options_.port > 0) return;
    for (const auto& user : admin_->ListUsers()) {
      if (user.name != options_.user) continue;
      if (static_cast<int>(user.role) >= static_cast<int>(role)) return;
      break;
    }
    throw CommandError("user " + options_.user + " may not " + what + " in " + database_ +
                       " (it needs the role " + std::string(zelmde_engine::RoleName(role)) + ")");
  }
  zelmde_engine::Retention& retention() { return *retention_; }

 private:
  ConnectionOptions options_;
  std::string database_;
  std::unique_ptr<zelmde_engine::Administration> admin_;
  std::unique_ptr<zelmde_engine::Retention> retention_;
};

std::string Folded(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

std::string UtcText(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

int Run(const RetentionOptions& options) {
  if (options.expire && !options.keep.empty()) {
    throw CommandError("--keep and --expire go in two commands: set the limit, then expire");
  }
  if (!options.keep.empty() && options.table.empty()) {
    throw CommandError("--keep needs the archive table, e.g. orvel retention ARCH --keep 730d");
  }
  const std::optional<std::int32_t> days =
      options.keep.empty() ? std::nullopt : ParseKeep(options.keep);
  RetentionStore store(options.connection);
  try {
    if (!options.keep.empty()) {
      store.Require(zelmde_engine::Role::Admin, "change a retention");
      store.retention().SetLimit(options.table, days);
      if (days) {
        std::printf("%s keeps values newer than %d days\n", options.table.c_str(), *days);
      } else {
        std::printf("%s keeps every value\n", options.table.c_str());
      }
      return kExitOk;
    }
    if (options.expire) {
      store.Require(zelmde_engine::Role::Writer, "expire values");
      for (const auto& report :
           store.retention().Expire(static_cast<std::int64_t>(std::time(nullptr)))) {
        std::printf("%s: deleted %lld values before %s in %lld batches (the longest %.1f ms)\n",
                    report.table.c_str(), static_cast<long long>(report.deleted),
                    UtcText(report.cutoff).c_str(), static_cast<long long>(report.batches),
                    static_cast<double>(report.longestBatch.count()) / 1000.0);
      }
      return kExitOk;
    }
    ORVELNetLib::DataTable settings(u"RETENTION");
    settings.Columns().Add(u"TABLE", ORVELNetLib::CellType::String);
    settings.Columns().Add(u"KEEP_DAYS", ORVELNetLib::CellType::Int32);
    for (const auto& setting : store.retention().Limits()) {
      // Names match as SQL matches them: ASCII case folded.
      if (!options.table.empty() && Folded(setting.table) != Folded(options.table)) continue;
      auto row = settings.NewRow();
      row.Set(0, std::u16string_view(Utf16(setting.table)));
      row.Set(1, setting.keepDays);
    }
    WriteOut(RenderTable(settings, options.format, TimeStyle{}));
    return kExitOk;
  } catch (const zelmde_engine::AdminError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

Subcommand AddRetentionCommand(CLI::App& app) {
  auto options = std::make_shared<RetentionOptions>();
  CLI::App* command = app.add_subcommand(
      "retention", "show or set how long an archive table keeps its values; expire older ones");
  command->add_option("table", options->table, "the archive table (all of them when left out)");
  command->add_option("--keep", options->keep,
                      "keep values newer than this many days (730d), or none (keep all)");
  command->add_flag("--expire", options->expire,
                    "delete the values older than each table's limit, now");
  AddFormatOption(*command, options->format);
  AddConnectionOptions(*command, options->connection);
  command->footer(
      R"(No archive has a limit until one is set: deleting is the owner's choice. A limit
alone deletes nothing; --expire does, in short batches that let writers and
readers go on (run it from cron or a systemd timer, e.g. daily). Expired values
raise no events.

Examples:
  orvel retention ARCH --keep 730d --db plant.db
  orvel retention --db plant.db
  orvel retention --expire --user writer --db plant.db
  orvel retention ARCH --keep none --host db.plant/orvel --port 5432)");
  return {command, [=] { return Run(*options); }};
}

}  // namespace orvel
