// orvel init: create a database and its first admin user.
#include <cstdio>
#include <memory>

#include "stand-ins/zelmde-engine/core/admin.h"
#include "tools/orvel/administration.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"

namespace orvel {

Subcommand AddInitCommand(CLI::App& app) {
  auto options = std::make_shared<ConnectionOptions>();
  CLI::App* command = app.add_subcommand(
      "init", "create a database file and its admin user (--user, default admin)");
  AddConnectionOptions(*command, *options);
  command->footer(R"(The file is made readable by its owner only (mode 0600): it holds the
password hashes. The admin's password comes from --password-file,
ORVEL_PASSWORD or a prompt asked twice.

Examples:
  orvel init --db plant.db
  orvel init --db plant.db --user chief --password-file chief.pw
  orvel init --host db.plant/orvel --port 5432 --user postgres)");
  return {command, [options] {
            if (options->port > 0) {
              // On a server the login (--user, with its own password) creates
              // the database, its roles and schema, and becomes their admin.
              const Secret password = ReadPassword(ConnectionPassword(*options),
                                                   "Password for " + options->user + ": ", false);
              try {
                AdministrationOf(*options, password.Value())->CreateDatabase(options->user, "");
              } catch (const zelmde_engine::AdminError& e) {
                throw CommandError(e.what());
              }
              Connection connection(*options, password);
              std::printf("created the engine's schema in %s with admin user %s\n",
                          connection.Database().string().c_str(), options->user.c_str());
              return kExitOk;
            }
            const Secret password = ReadPassword(ConnectionPassword(*options),
                                                 "New password for " + options->user + ": ", true);
            try {
              // The engine makes the file for its owner only (mode 0600): it
              // holds the password hashes.
              AdministrationOf(*options, "")->CreateDatabase(options->user, password.Value());
            } catch (const zelmde_engine::AdminError& e) {
              // The engine's text names the file already.
              throw CommandError(e.what());
            }
            // Logging in once proves the database and the password work.
            Connection connection(options->db, options->user, password);
            std::printf("created %s with admin user %s\n", options->db.string().c_str(),
                        options->user.c_str());
            return kExitOk;
          }};
}

}  // namespace orvel
