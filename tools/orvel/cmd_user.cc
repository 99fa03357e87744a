// orvel user: add or remove users, set a user's role or password. Needs the
// login of an admin (--user, default admin).
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

struct UserOptions {
  ConnectionOptions connection;
  std::string name;
  zelmde_engine::Role role = zelmde_engine::Role::Reader;
  std::optional<std::filesystem::path> newPasswordFile;
  OutputFormat format = OutputFormat::Table;
};

const std::map<std::string, zelmde_engine::Role> kRoles = {
    {"reader", zelmde_engine::Role::Reader},
    {"writer", zelmde_engine::Role::Writer},
    {"admin", zelmde_engine::Role::Admin},
};

void AddRoleOption(CLI::App& command, UserOptions& options, bool required) {
  auto* option =
      command
          .add_option_function<std::string>(
              "--role", [&options](const std::string& name) { options.role = kRoles.at(name); },
              "reader, writer or admin")
          ->check(CLI::IsMember({"reader", "writer", "admin"}));
  if (required) {
    option->required();
  } else {
    option->default_str("reader");
  }
}

void AddNewPasswordOption(CLI::App& command, UserOptions& options) {
  command.add_option("--new-password-file", options.newPasswordFile,
                     "file whose first line is the user's new password (else "
                     "ORVEL_NEW_PASSWORD, else a prompt)");
}

Secret ReadNewPassword(const UserOptions& options) {
  PasswordSource source;
  source.file = options.newPasswordFile;
  source.envName = "ORVEL_NEW_PASSWORD";
  source.fileOption = "--new-password-file";
  return ReadPassword(source, "New password for " + options.name + ": ", true);
}

// Logs in and makes sure the user logged in is an admin.
void RequireAdmin(const ConnectionOptions& connection) {
  Connection session(connection);
  const auto users = zelmde_engine::ListUsers(connection.db);
  const auto me = std::find_if(users.begin(), users.end(), [&](const zelmde_engine::UserInfo& u) {
    return u.name == connection.user;
  });
  if (me == users.end() || me->role != zelmde_engine::Role::Admin) {
    throw CommandError("user " + connection.user + " is not an admin of " + connection.db.string());
  }
}

template <typename Change>
int Administer(const UserOptions& options, const char* done, Change&& change) {
  try {
    change();
  } catch (const zelmde_engine::AdminError& e) {
    throw CommandError(e.what());
  }
  std::printf("%s %s\n", done, options.name.c_str());
  return kExitOk;
}

}  // namespace

Subcommand AddUserCommand(CLI::App& app) {
  auto options = std::make_shared<UserOptions>();
  CLI::App* command = app.add_subcommand("user", "manage users (needs an admin's login)");
  command->require_subcommand(1);

  CLI::App* add = command->add_subcommand("add", "add a user with a password and a role");
  add->add_option("name", options->name, "the new user's name")->required();
  AddRoleOption(*add, *options, false);
  AddNewPasswordOption(*add, *options);
  AddConnectionOptions(*add, options->connection);

  CLI::App* remove = command->add_subcommand("remove", "remove a user");
  remove->add_option("name", options->name, "the user to remove")->required();
  AddConnectionOptions(*remove, options->connection);

  CLI::App* role = command->add_subcommand("role", "set a user's role");
  role->add_option("name", options->name, "the user")->required();
  AddRoleOption(*role, *options, true);
  AddConnectionOptions(*role, options->connection);

  CLI::App* password = command->add_subcommand("password", "set a user's password");
  password->add_option("name", options->name, "the user")->required();
  AddNewPasswordOption(*password, *options);
  AddConnectionOptions(*password, options->connection);

  CLI::App* list = command->add_subcommand("list", "list the users and their roles");
  AddFormatOption(*list, options->format);
  AddConnectionOptions(*list, options->connection);

  add->footer(R"(Examples:
  orvel user add operator --role writer --db plant.db
  ORVEL_NEW_PASSWORD=... orvel user add viewer --db plant.db
  orvel user add bot --new-password-file bot.pw --db plant.db)");
  remove->footer("Examples:\n  orvel user remove operator --db plant.db");
  role->footer("Examples:\n  orvel user role operator --role admin --db plant.db");
  password->footer(R"(Examples:
  orvel user password operator --db plant.db
  orvel user password bot --new-password-file bot.pw --db plant.db)");
  list->footer(
      "Examples:\n  orvel user list --db plant.db\n  orvel user list --format csv --db plant.db");
  command->footer(R"(Roles: a reader reads; a writer also writes rows and archive values and raises
events; an admin also changes the schema, the users and the procedures.

Examples:
  orvel user add operator --role writer --db plant.db
  orvel user list --db plant.db)");

  return {command, [=] {
            const auto& db = options->connection.db;
            RequireAdmin(options->connection);
            if (add->parsed()) {
              const Secret secret = ReadNewPassword(*options);
              return Administer(*options, "added user", [&] {
                zelmde_engine::AddUser(db, options->name, secret.Value(), options->role);
              });
            }
            if (remove->parsed()) {
              return Administer(*options, "removed user",
                                [&] { zelmde_engine::RemoveUser(db, options->name); });
            }
            if (role->parsed()) {
              return Administer(*options, "set the role of",
                                [&] { zelmde_engine::SetRole(db, options->name, options->role); });
            }
            if (password->parsed()) {
              const Secret secret = ReadNewPassword(*options);
              return Administer(*options, "set the password of", [&] {
                zelmde_engine::SetPassword(db, options->name, secret.Value());
              });
            }
            ORVELNetLib::DataTable users(u"USERS");
            users.Columns().Add(u"NAME", ORVELNetLib::CellType::String);
            users.Columns().Add(u"ROLE", ORVELNetLib::CellType::String);
            for (const auto& user : zelmde_engine::ListUsers(db)) {
              auto row = users.NewRow();
              row.Set(0, std::u16string_view(Utf16(user.name)));
              row.Set(1, std::u16string_view(Utf16(zelmde_engine::RoleName(user.role))));
            }
            WriteOut(RenderTable(users, options->format, TimeStyle{}));
            return kExitOk;
          }};
}

}  // namespace orvel
