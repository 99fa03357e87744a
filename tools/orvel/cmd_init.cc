// orvel init: create a database and its first admin user.
#include <cstdio>
#include <memory>

#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"

namespace orvel {

Subcommand AddInitCommand(CLI::App& app) {
  auto options = std::make_shared<ConnectionOptions>();
  CLI::App* command = app.add_subcommand(
      "init", "create a database file and its admin user (--user, default admin)");
  AddConnectionOptions(*command, *options);
  return {command, [options] {
            const Secret password = ReadPassword(ConnectionPassword(*options),
                                                 "New password for " + options->user + ": ", true);
            try {
              zelmde_engine::CreateDatabase(options->db, options->user, password.Value());
            } catch (const zelmde_engine::AdminError& e) {
              throw CommandError("cannot create " + options->db.string() + ": " + e.what());
            }
            // Logging in once proves the database and the password work.
            Connection connection(options->db, options->user, password);
            std::printf("created %s with admin user %s\n", options->db.string().c_str(),
                        options->user.c_str());
            return kExitOk;
          }};
}

}  // namespace orvel
