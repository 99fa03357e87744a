// orvel user: add or remove users, set a user's role or password. Needs the
// login of an admin (--user, default admin).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stand-ins/zelmde-engine/core/admin.h"
#include "tools/orvel/administration.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

// Adds, removes and lists database users and changes their roles and passwords. AddUserCommand
// builds five subcommands that all parse into one shared UserOptions, and RunUserCommand finds out
// which one was parsed. It first builds a UserStore, which logs in and, except when users change
// their own password, insists on an admin. Changes then go through Administer, which turns engine
// errors into command errors and prints a line on success; the list is printed as a table. The
// login comes before any new password is read, so a refused login never reaches that prompt.
struct UserOptions {
  ConnectionOptions connection;
  std::string name;
  zelmde_engine::Role role = zelmde_engine::Role::Reader;
  std::optional<std::filesystem::path> newPasswordFile;
  OutputFormat format = OutputFormat::Table;
};

// "reader", "writer", "admin": the engine's names of its roles.
std::vector<std::string> RoleNames() {
  std::vector<std::string> names;
  for (zelmde_engine::Role role : zelmde_engine::kRoles) {
    names.emplace_back(zelmde_engine::RoleName(role));
  }
  return names;
}

// The check against RoleNames runs before the setter, so ParseRole sees only names the engine
// itself gave. The setter keeps a reference to options, which must therefore outlive the parsing.
void AddRoleOption(CLI::App& command, UserOptions& options, bool required) {
  auto* option = command
                     .add_option_function<std::string>(
                         "--role",
                         [&options](const std::string& name) {
                           options.role = zelmde_engine::ParseRole(name);
                         },
                         "reader, writer or admin")
                     ->check(CLI::IsMember(RoleNames()));
  if (required) {
    option->required();
  } else {
    // This is only the text shown in the help. The real default is the initial value of
    // UserOptions::role, and the two must agree.
    option->default_str("reader");
  }
}

void AddNewPasswordOption(CLI::App& command, UserOptions& options) {
  command.add_option("--new-password-file", options.newPasswordFile,
                     "file whose first line is the user's new password (else "
                     "ORVEL_NEW_PASSWORD, else a prompt)");
}

// The new password has its own variable and file option, so one command can be given both it and
// the login's password without mixing them up. The prompt names the user for the same reason: a
// run may ask for two passwords, the login's first.
Secret ReadNewPassword(const UserOptions& options) {
  PasswordSource source;
  source.file = options.newPasswordFile;
  source.envName = "ORVEL_NEW_PASSWORD";
  source.fileOption = "--new-password-file";
  return ReadPassword(source, "New password for " + options.name + ": ", true);
}

// The users of the database the options name, through the engine's
// administration, after a check that the login is an admin's. Not copyable.
class UserStore {
 public:
  // Logs in and, unless a user changes their own password
  // (`adminOnly` false), makes sure the user logged in is an admin.
  UserStore(const ConnectionOptions& connection, bool adminOnly) {
    const Secret password = ReadPassword(ConnectionPassword(connection),
                                         "Password for " + connection.user + ": ", false);
    // Opening a session proves the login before the administration is made from the same password.
    // It is closed when the constructor ends; later work goes through admin_.
    const Connection session(connection, password);
    admin_ = AdministrationOf(connection, password.Value());
    if (!adminOnly) return;  // the login proved who it is
    // List reads through admin_, so admin_ has to be set before this line.
    const auto users = List();
    const auto me = std::find_if(users.begin(), users.end(), [&](const zelmde_engine::UserInfo& u) {
      return u.name == connection.user;
    });
    // A login that is not in the list is refused like one with a lesser role; the test for end()
    // must come first, as me cannot be read then.
    if (me == users.end() || me->role != zelmde_engine::Role::Admin) {
      throw CommandError("user " + connection.user + " is not an admin of " +
                         session.Database().string());
    }
  }
  UserStore(const UserStore&) = delete;
  UserStore& operator=(const UserStore&) = delete;

  // The reference is valid only as long as this store lives.
  zelmde_engine::Administration& admin() { return *admin_; }
  // Engine errors become CommandError here, so the admin check in the constructor and the list
  // command report a failure alike.
  std::vector<zelmde_engine::UserInfo> List() {
    try {
      return admin_->ListUsers();
    } catch (const zelmde_engine::AdminError& e) {
      throw CommandError(e.what());
    }
  }

 private:
  std::unique_ptr<zelmde_engine::Administration> admin_;
};

// A role's name as SQL on the server takes it: quoted unless lower-case
// letters, digits and _ say it alone (PostgreSQL folds the rest).
std::string SqlRoleName(const std::string& name) {
  // ops_1 passes and is returned bare; Ops (a capital), 1st (a leading digit) and an empty name do
  // not and are quoted.
  const bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                     });
  if (plain) return name;
  std::string quoted = "\"";
  // A quote inside the name is doubled, as SQL asks: a"b becomes "a""b".
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Runs change at once and reports it. The text in done is printed before the user's name, so "set
// the role of" with operator gives "set the role of operator". A failure throws, so a caller that
// gets a status back knows the change was made.
template <typename Change>
int Administer(const UserOptions& options, const char* done, Change&& change) {
  try {
    change();
  } catch (const zelmde_engine::AdminError& e) {
    // The engine's message is kept whole; the hint is only added behind it, and only for a server
    // whose message holds this exact phrase.
    std::string text = e.what();
    // A server's login needs the right to create roles to add users.
    if (options.connection.port > 0 &&
        text.find("permission denied to create role") != std::string::npos) {
      text += " (" + options.connection.user +
              " may add users once a superuser grants it CREATEROLE: ALTER ROLE " +
              SqlRoleName(options.connection.user) + " CREATEROLE)";
    }
    throw CommandError(text);
  }
  std::printf("%s %s\n", done, options.name.c_str());
  return kExitOk;
}

// The subcommands of orvel user; their options parse into one UserOptions.
struct UserCommands {
  // The CLI app owns these subcommands. The pointers are kept so that RunUserCommand can ask which
  // one was parsed.
  CLI::App* add = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* role = nullptr;
  CLI::App* password = nullptr;
  CLI::App* list = nullptr;
};

// The same fields are bound under several subcommands, which works because a run parses just one
// of them; the others leave the shared options untouched.
UserCommands AddUserSubcommands(CLI::App& command, UserOptions& options) {
  UserCommands commands;
  commands.add = command.add_subcommand("add", "add a user with a password and a role");
  commands.add->add_option("name", options.name, "the new user's name")->required();
  // Not required here: a user added without --role becomes a reader.
  AddRoleOption(*commands.add, options, false);
  AddNewPasswordOption(*commands.add, options);
  AddConnectionOptions(*commands.add, options.connection);

  commands.remove = command.add_subcommand("remove", "remove a user");
  commands.remove->add_option("name", options.name, "the user to remove")->required();
  AddConnectionOptions(*commands.remove, options.connection);

  commands.role = command.add_subcommand("role", "set a user's role");
  commands.role->add_option("name", options.name, "the user")->required();
  // Required here, since a forgotten --role would otherwise set the user to reader.
  AddRoleOption(*commands.role, options, true);
  AddConnectionOptions(*commands.role, options.connection);

  commands.password = command.add_subcommand(
      "password", "set a user's password, or your own (any user may change their own)");
  // Left optional: the name then stays empty and RunUserCommand puts the login's name in.
  commands.password->add_option("name", options.name,
                                "the user (default: yourself, the --user logged in)");
  AddNewPasswordOption(*commands.password, options);
  AddConnectionOptions(*commands.password, options.connection);

  commands.list = command.add_subcommand("list", "list the users and their roles");
  AddFormatOption(*commands.list, options.format);
  AddConnectionOptions(*commands.list, options.connection);
  return commands;
}

void AddUserFooters(CLI::App& command, const UserCommands& commands) {
  commands.add->footer(R"(Examples:
  orvel user add operator --role writer --db plant.db
  ORVEL_NEW_PASSWORD=... orvel user add viewer --db plant.db
  orvel user add bot --new-password-file bot.pw --db plant.db
  orvel user add operator --role writer --host db.plant/orvel --port 5432)");
  commands.remove->footer("Examples:\n  orvel user remove operator --db plant.db");
  commands.role->footer("Examples:\n  orvel user role operator --role admin --db plant.db");
  commands.password->footer(
      R"(Without a name, or with your own, it changes the password you log in with:
any user may; another user's password needs an admin's login.

Examples:
  orvel user password --user operator --db plant.db
  orvel user password operator --db plant.db
  orvel user password bot --new-password-file bot.pw --db plant.db)");
  commands.list->footer(
      "Examples:\n  orvel user list --db plant.db\n  orvel user list --format csv --db plant.db");
  command.footer(R"(Roles: a reader reads; a writer also writes rows and archive values and raises
events; an admin also changes the schema, the users and the procedures.

On a server, users are the server's login roles: adding one needs a login
that may create roles (CREATEROLE), and passwords reach the server only as
SCRAM verifiers.

Examples:
  orvel user add operator --role writer --db plant.db
  orvel user list --db plant.db
  orvel user list --host db.plant/orvel --port 5432 --user postgres)");
}

// orvel user list: the users and their roles as a table.
int ListUsers(UserStore& store, const UserOptions& options) {
  ORVELNetLib::DataTable users(u"USERS");
  users.Columns().Add(u"NAME", ORVELNetLib::CellType::String);
  users.Columns().Add(u"ROLE", ORVELNetLib::CellType::String);
  // Asks the engine again; the list read in the constructor served only the admin check.
  for (const auto& user : store.List()) {
    auto row = users.NewRow();
    row.Set(0, std::u16string_view(Utf16(user.name)));
    row.Set(1, std::u16string_view(Utf16(zelmde_engine::RoleName(user.role))));
  }
  WriteOut(RenderTable(users, options.format, TimeStyle{}));
  return kExitOk;
}

int RunUserCommand(UserOptions& options, const UserCommands& commands) {
  // user password without a name: the caller's own.
  if (commands.password->parsed() && options.name.empty()) options.name = options.connection.user;
  // Worked out after the name is filled in, so "user password --user operator" gives own true and
  // skips the admin check, as does naming operator outright. The names are compared exactly: one
  // that differs only in case counts as another user and needs an admin.
  const bool own = commands.password->parsed() && options.name == options.connection.user;
  UserStore store(options.connection, !own);
  zelmde_engine::Administration& admin = store.admin();
  if (commands.add->parsed()) {
    const Secret secret = ReadNewPassword(options);
    // The status is held back so that the note below follows the success line; when AddUser fails,
    // Administer throws and no note appears.
    const int status = Administer(
        options, "added user", [&] { admin.AddUser(options.name, secret.Value(), options.role); });
    // A server's role may add roles only with CREATEROLE, which the engine
    // does not grant: the new admin administers the database but cannot add
    // users until a superuser grants it.
    if (options.connection.port > 0 && options.role == zelmde_engine::Role::Admin) {
      // Written to standard error, so standard output carries only the result line.
      std::fprintf(stderr,
                   "orvel: note: on the server, %s can add, remove and change users only once a "
                   "superuser grants it CREATEROLE: ALTER ROLE %s CREATEROLE\n",
                   options.name.c_str(), SqlRoleName(options.name).c_str());
    }
    return status;
  }
  if (commands.remove->parsed()) {
    return Administer(options, "removed user", [&] { admin.RemoveUser(options.name); });
  }
  if (commands.role->parsed()) {
    return Administer(options, "set the role of",
                      [&] { admin.SetRole(options.name, options.role); });
  }
  if (commands.password->parsed()) {
    const Secret secret = ReadNewPassword(options);
    return Administer(options, "set the password of",
                      [&] { admin.SetPassword(options.name, secret.Value()); });
  }
  // Only list is left here, because the parser accepts exactly one subcommand.
  return ListUsers(store, options);
}

}  // namespace

Subcommand AddUserCommand(CLI::App& app) {
  auto options = std::make_shared<UserOptions>();
  CLI::App* command = app.add_subcommand("user", "manage users (needs an admin's login)");
  // Exactly one subcommand must be given; RunUserCommand relies on this when it treats whatever is
  // left as list.
  command->require_subcommand(1);
  const UserCommands commands = AddUserSubcommands(*command, *options);
  AddUserFooters(*command, commands);
  // The copy takes a share of the options and the plain subcommand pointers, so the options live
  // as long as the callback, but the app must still exist when it runs.
  return {command, [=] { return RunUserCommand(*options, commands); }};
}

}  // namespace orvel
