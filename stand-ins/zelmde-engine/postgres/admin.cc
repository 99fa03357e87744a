// The server admin API.
#include "stand-ins/zelmde-engine/postgres/admin.h"

#include <memory>
#include <utility>

#include "stand-ins/zelmde-engine/core/names.h"
#include "stand-ins/zelmde-engine/core/wipe.h"
#include "stand-ins/zelmde-engine/postgres/login_failure.h"
#include "stand-ins/zelmde-engine/postgres/pg_backend.h"
#include "stand-ins/zelmde-engine/postgres/schema.h"
#include "stand-ins/zelmde-engine/postgres/server_connect.h"
#include "stand-ins/zelmde-engine/postgres/sql_text.h"

namespace zelmde_engine::postgres {

namespace {

// `database` replaces the one in the login's address, so that the same login can also reach the
// maintenance database. The error names host, port and database, but the login's password is not
// added to it.
PgConnection Connect(const ServerLogin& login, std::string_view database) {
  ServerAddress address = login.address;
  address.database = std::string(database);
  try {
    return ConnectToServer(address, login.user, login.password);
  } catch (const PgError& error) {
    throw AdminError("cannot log in to " + address.host + ":" + std::to_string(address.port) + "/" +
                     address.database + ": " + error.what());
  }
}

// Runs `work` inside one transaction on a connection to the engine's
// database, turning every server failure into an AdminError.
template <typename Work>
void InTransaction(const ServerLogin& login, const char* what, Work work) {
  // COMMIT is reached only when `work` returns, so a `work` that throws commits nothing, while one
  // that returns early still commits what it did. An AdminError thrown by `work` is not caught
  // here and keeps its own text.
  PgConnection connection = Connect(login, login.address.database);
  try {
    connection.Exec("BEGIN");
    work(connection);
    connection.Exec("COMMIT");
  } catch (const PgError& error) {
    throw AdminError(std::string(what) + ": " + error.what());
  }
}

// Makes the SCRAM verifier on the client, so that the CREATE ROLE or ALTER ROLE statement built
// from it does not carry the clear password. The copies are there because libpq takes
// NUL-terminated strings; what it returns must be freed with PQfreemem.
std::string Verifier(PgConnection& connection, std::string_view user, std::string_view password) {
  if (password.empty()) throw AdminError("the password is empty");
  std::string name(user), clear(password);
  std::unique_ptr<char, decltype(&PQfreemem)> verifier(
      PQencryptPasswordConn(connection.get(), clear.c_str(), name.c_str(), "scram-sha-256"),
      &PQfreemem);
  // Wiped before the check for null, so that the copy is cleared when libpq fails as well.
  WipeSecret(clear);
  if (!verifier) throw AdminError("cannot make a password verifier: " + connection.LastMessage());
  return verifier.get();
}

// The default takes Reader and any value outside the enum, so an unexpected role yields the
// weakest group.
const std::string& GroupOf(const RoleNames& roles, Role role) {
  switch (role) {
    case Role::Admin:
      return roles.admin;
    case Role::Writer:
      return roles.writer;
    default:
      return roles.reader;
  }
}

// Statements are sent as C strings, so a NUL inside a name would cut the SQL off in the middle of
// the name.
void CheckName(std::string_view name, const char* what) {
  if (name.empty()) throw AdminError(std::string(what) + " is empty");
  if (name.find('\0') != std::string_view::npos) {
    throw AdminError(std::string(what) + " holds a NUL character");
  }
}

// A user's name, which the server would cut to kMaxUserName bytes: such a
// user could then not be found by the name given.
void CheckUserName(std::string_view name, const char* what) {
  CheckName(name, what);
  if (name.size() > kMaxUserName) {
    throw AdminError(std::string(what) + " is " + std::to_string(name.size()) +
                     " bytes long; the server keeps names of at most " +
                     std::to_string(kMaxUserName) + " bytes");
  }
}

// The database's groups as $1 (reader), $2 (writer) and $3 (admin).
PgParams GroupParams(const RoleNames& roles) {
  PgParams params;
  params.Text(roles.reader);
  params.Text(roles.writer);
  params.Text(roles.admin);
  return params;
}

// The login roles that are members of the database's groups, with their
// strongest group.
std::vector<UserInfo> Users(PgConnection& connection, const RoleNames& roles) {
  PgParams params = GroupParams(roles);
  // Takes the maximum because a user may be in several groups: a member of both reader and writer
  // gives max(0, 1) = 1, a Writer. Only direct memberships count, and rolcanlogin leaves out
  // member roles that cannot log in.
  PgResult result = connection.Exec(
      "SELECT u.rolname, max(CASE g.rolname WHEN $3 THEN 2 WHEN $2 THEN 1 ELSE 0 END) "
      "FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles g ON g.oid = m.roleid "
      "JOIN pg_catalog.pg_roles u ON u.oid = m.member "
      "WHERE g.rolname IN ($1, $2, $3) AND u.rolcanlogin GROUP BY u.rolname ORDER BY u.rolname",
      params, true);
  std::vector<UserInfo> users;
  for (int r = 0; r < result.Rows(); ++r) {
    // The levels must match the CASE in the query: 2 is the admin group, 1 the writer group, 0 the
    // reader group.
    int level = std::stoi(result.Text(r, 1));
    users.push_back({result.Text(r, 0), level == 2   ? Role::Admin
                                        : level == 1 ? Role::Writer
                                                     : Role::Reader});
  }
  return users;
}

// Counts the admins in a list from Users; removing or demoting a user compares the result with 1
// to protect the last one.
std::size_t Admins(const std::vector<UserInfo>& users) {
  std::size_t count = 0;
  for (const UserInfo& user : users) count += user.role == Role::Admin;
  return count;
}

// Returns a reference into `users`, so the vector must outlive it. The comparison is exact, case
// included, and a missing name throws, so callers need no check of their own.
const UserInfo& FindUser(const std::vector<UserInfo>& users, std::string_view name) {
  for (const UserInfo& user : users) {
    if (user.name == name) return user;
  }
  throw AdminError("there is no user named " + std::string(name));
}

// Takes the user out of all three groups before adding the one wanted. Users reports the strongest
// membership, so an Admin merely granted the reader group would still count as Admin. PostgreSQL
// only warns about revoking a membership that is not held. Run it inside a transaction, so that
// others do not see the user between groups.
void Grant(PgConnection& connection, const RoleNames& roles, std::string_view name, Role role) {
  std::string user = QuoteIdentifier(name);
  for (const std::string* group : {&roles.reader, &roles.writer, &roles.admin}) {
    connection.Exec(("REVOKE " + QuoteIdentifier(*group) + " FROM " + user).c_str());
  }
  connection.Exec(("GRANT " + QuoteIdentifier(GroupOf(roles, role)) + " TO " + user).c_str());
}

}  // namespace

// Works in two steps: the database is created on its own, then schema, roles and admin in one
// transaction. If the second step fails, the new database stays behind without a schema, and a
// later call finds it and goes on from there. The names are checked before the first connection is
// made.
void CreateServerDatabase(const ServerLogin& login, std::string_view adminUser,
                          std::string_view adminPassword) {
  const std::string& database = login.address.database;
  CheckName(database, "the database name");
  CheckUserName(adminUser, "the admin's name");
  if (database.size() > kMaxDatabaseName) {
    throw AdminError("the database name is longer than " + std::to_string(kMaxDatabaseName) +
                     " bytes");
  }
  RoleNames roles = RolesOf(database);
  {
    // CREATE DATABASE runs outside a transaction, from the maintenance
    // database.
    PgConnection server = Connect(login, "postgres");
    try {
      PgParams params;
      params.Text(database);
      // CREATE DATABASE has no IF NOT EXISTS, hence the query. An existing database is no error
      // here; whether it may be used is decided by the tables found in it below.
      if (server.Exec("SELECT 1 FROM pg_catalog.pg_database WHERE datname = $1", params).Rows() ==
          0) {
        server.Exec(("CREATE DATABASE " + QuoteIdentifier(database)).c_str());
      }
    } catch (const PgError& error) {
      throw AdminError("cannot create database " + database + ": " + error.what());
    }
  }
  InTransaction(login, "cannot create the schema", [&](PgConnection& connection) {
    // Either table marks a database that already holds the schema. Such a call runs at most one of
    // the upgrades or throws; it never goes on to create roles or adminUser.
    if (connection
            .Exec("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = 'public' AND "
                  "tablename IN ('arch', 'zelmde_event_log')")
            .Rows() > 0) {
      // A schema made before gap-free event numbering, before signed
      // notifications, or with older event functions, is brought up to
      // date.
      auto has = [&](const char* table) {
        PgParams params;
        params.Text(table);
        return connection
                   .Exec(
                       "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = 'public' AND "
                       "tablename = $1",
                       params)
                   .Rows() > 0;
      };
      // The tests run from the oldest schema to the newest, each recognised by the table it lacks.
      // The return leaves only the lambda, so InTransaction still commits the upgrade.
      if (has("zelmde_event_log") && !has("zelmde_event_counter")) {
        connection.Exec(UpgradeEventsSql(roles).c_str());
        return;
      }
      if (has("zelmde_event_counter") && !has("zelmde_event_keys")) {
        connection.Exec(UpgradeEventKeysSql(roles).c_str());
        return;
      }
      // With every table in place only the functions can be behind; a row from this query counts
      // as outdated, and no row leads to the error below.
      if (has("zelmde_event_keys") &&
          connection.Exec(EventFunctionsOutdatedSql().c_str()).Rows() > 0) {
        connection.Exec(UpgradeEventFunctionsSql(roles).c_str());
        return;
      }
      throw AdminError("database " + database + " has the engine's schema already");
    }
    PgParams exists;
    exists.Text(roles.admin);
    // Roles belong to the server, not to a database, so they can exist before this schema does.
    // The admin group stands for all of them: if it is there, CreateRolesSql is skipped.
    if (connection.Exec("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1", exists).Rows() ==
        0) {
      connection.Exec(CreateRolesSql(roles).c_str());
    }
    // The login creates the objects as the admin group.
    connection.Exec(("GRANT " + QuoteIdentifier(roles.admin) + " TO CURRENT_USER").c_str());
    connection.Exec(CreateSchemaSql(roles, database).c_str());
    // Returns to the login's own role, because CURRENT_USER in the REVOKE below has to mean the
    // login and not a role set in between.
    connection.Exec("RESET ROLE");
    // The membership granted above is kept in this case, and adminPassword is not used.
    if (adminUser == login.user) {
      // The login itself becomes the engine's admin (orvel init).
      return;
    }
    // The membership was needed only to create the objects. If it stayed, Users would list the
    // login as a second admin beside adminUser.
    connection.Exec(("REVOKE " + QuoteIdentifier(roles.admin) + " FROM CURRENT_USER").c_str());
    std::string verifier = Verifier(connection, adminUser, adminPassword);
    connection.Exec(("CREATE ROLE " + QuoteIdentifier(adminUser) + " LOGIN PASSWORD " +
                     QuoteLiteral(verifier) + " IN ROLE " + QuoteIdentifier(roles.admin))
                        .c_str());
  });
}

// The password moves into the result, so whoever holds that has to wipe it, as ServerAdmin's
// destructor does.
ServerLogin ServerLoginFor(AdminLogin login) {
  ServerLogin server;
  server.address = ParseServerHost(login.host, login.port);
  server.user = std::move(login.user);
  server.password = std::move(login.password);
  return server;
}

// The order matters. Users are found through their group memberships, so they are listed while the
// groups exist; roles go after the database, since the server refuses to drop a role that objects
// or privileges still depend on. The steps are not one transaction: a failure keeps what was done,
// and since the groups go last, a repeated call still finds the remaining users.
void DropServerDatabase(const ServerLogin& login) {
  const std::string& database = login.address.database;
  CheckName(database, "the database name");
  RoleNames roles = RolesOf(database);
  // DROP DATABASE runs outside a transaction, from the maintenance database;
  // roles are the server's, seen from any database.
  PgConnection server = Connect(login, "postgres");
  try {
    PgParams params = GroupParams(roles);
    // Picks logins that belong to this database's groups and to no other role. A user who is a
    // writer here and a reader of another database fails the NOT EXISTS and stays. The current
    // user is left out because a session cannot drop its own role.
    PgResult users = server.Exec(
        "SELECT u.rolname FROM pg_catalog.pg_roles u "
        "WHERE u.rolcanlogin AND u.rolname <> current_user "
        "AND EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m "
        "JOIN pg_catalog.pg_roles g ON g.oid = m.roleid "
        "WHERE m.member = u.oid AND g.rolname IN ($1, $2, $3)) "
        "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m "
        "JOIN pg_catalog.pg_roles g ON g.oid = m.roleid "
        "WHERE m.member = u.oid AND g.rolname NOT IN ($1, $2, $3)) ORDER BY u.rolname",
        params, true);
    // FORCE ends the other sessions in the database; without it, one open connection would make
    // the drop fail.
    server.Exec(("DROP DATABASE IF EXISTS " + QuoteIdentifier(database) + " WITH (FORCE)").c_str());
    for (int r = 0; r < users.Rows(); ++r) {
      server.Exec(("DROP ROLE IF EXISTS " + QuoteIdentifier(users.Text(r, 0))).c_str());
    }
    for (const std::string* group : {&roles.admin, &roles.writer, &roles.reader}) {
      server.Exec(("DROP ROLE IF EXISTS " + QuoteIdentifier(*group)).c_str());
    }
  } catch (const PgError& error) {
    throw AdminError("cannot drop database " + database + ": " + error.what());
  }
}

void AddServerUser(const ServerLogin& login, std::string_view name, std::string_view password,
                   Role role) {
  CheckUserName(name, "the user's name");
  RoleNames roles = RolesOf(login.address.database);
  InTransaction(login, "cannot add the user", [&](PgConnection& connection) {
    PgParams params;
    params.Text(name);
    // Looks at every role of the server, not just this database's users, because role names are
    // shared: a name in use for another database is refused too.
    if (connection.Exec("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1", params).Rows()) {
      throw AdminError("a role named " + std::string(name) + " exists already");
    }
    std::string verifier = Verifier(connection, name, password);
    // CREATE ROLE takes no parameters, so the name and the verifier are quoted into the text. IN
    // ROLE adds the membership in the same statement.
    connection.Exec(("CREATE ROLE " + QuoteIdentifier(name) + " LOGIN PASSWORD " +
                     QuoteLiteral(verifier) + " IN ROLE " + QuoteIdentifier(GroupOf(roles, role)))
                        .c_str());
  });
}

void RemoveServerUser(const ServerLogin& login, std::string_view name) {
  RoleNames roles = RolesOf(login.address.database);
  InTransaction(login, "cannot remove the user", [&](PgConnection& connection) {
    std::vector<UserInfo> users = Users(connection, roles);
    // Finding the user first limits the drop to members of this database's groups; any other role
    // of the server is reported as unknown. `user` points into `users`, which must stay unchanged
    // while it is used.
    const UserInfo& user = FindUser(users, name);
    // With two admins the first removal sees a count of 2 and passes; the next sees 1 and is
    // refused.
    if (user.role == Role::Admin && Admins(users) == 1) {
      throw AdminError("user " + user.name + " is the last admin");
    }
    connection.Exec(("DROP ROLE " + QuoteIdentifier(name)).c_str());
  });
}

void SetServerRole(const ServerLogin& login, std::string_view name, Role role) {
  RoleNames roles = RolesOf(login.address.database);
  InTransaction(login, "cannot change the role", [&](PgConnection& connection) {
    std::vector<UserInfo> users = Users(connection, roles);
    const UserInfo& user = FindUser(users, name);
    // Only a demotion is refused: giving the last admin the Admin role again passes and leaves the
    // membership as it was.
    if (user.role == Role::Admin && role != Role::Admin && Admins(users) == 1) {
      throw AdminError("user " + user.name + " is the last admin");
    }
    Grant(connection, roles, name, role);
  });
}

void SetServerPassword(const ServerLogin& login, std::string_view name, std::string_view password) {
  RoleNames roles = RolesOf(login.address.database);
  InTransaction(login, "cannot change the password", [&](PgConnection& connection) {
    // Called only for its exception, so that the password of a role outside this database's groups
    // is not changed. The temporary list lives until the end of the statement, and the reference
    // is not kept.
    FindUser(Users(connection, roles), name);
    std::string verifier = Verifier(connection, name, password);
    connection.Exec(
        ("ALTER ROLE " + QuoteIdentifier(name) + " PASSWORD " + QuoteLiteral(verifier)).c_str());
  });
}

// Only reads, but goes through InTransaction so that server failures become AdminErrors like those
// of the other calls.
std::vector<UserInfo> ListServerUsers(const ServerLogin& login) {
  std::vector<UserInfo> users;
  InTransaction(login, "cannot list the users", [&](PgConnection& connection) {
    users = Users(connection, RolesOf(login.address.database));
  });
  return users;
}

void DefineServerProcedure(const ServerLogin& login, std::string_view name, std::string_view sql) {
  CheckName(name, "the procedure's name");
  // These names are reserved, compared by SameIdentifier rather than byte for byte, and refused
  // before any connection is made.
  for (const char* own : {"WRITE_ARCH", "READ_ARCH", "READ_ARCH_RANGE"}) {
    if (SameIdentifier(name, own)) throw AdminError(std::string(own) + " is the engine's own");
  }
  std::vector<SqlStatement> statements = SplitStatements(sql);
  // A text that splits into no statement is refused just like one that splits into several.
  if (statements.size() != 1) throw AdminError("a procedure is one statement");
  RoleNames roles = RolesOf(login.address.database);
  InTransaction(login, "cannot define the procedure", [&](PgConnection& connection) {
    // LOCAL ends the role with the transaction. The check and the insert run with the admin
    // group's rights, so a login that may not take that role fails here.
    connection.Exec(("SET LOCAL ROLE " + QuoteIdentifier(roles.admin)).c_str());
    // Prepared (and dropped) to check it: its parameters typed by the server.
    connection.Prepare("zelmde_check", statements[0].text.c_str(), PgParams());
    connection.Exec("DEALLOCATE zelmde_check");
    PgParams params;
    params.Text(name);
    params.Text(sql);
    // Stores the text as given, not the split statement. Defining a name again replaces its text
    // instead of failing.
    connection.Exec(
        "INSERT INTO public.zelmde_procedures (name, sql) VALUES ($1, $2) "
        "ON CONFLICT (name) DO UPDATE SET sql = EXCLUDED.sql",
        params);
  });
}

// Inserts the text or replaces the one under the same id. No role is set here, so the login's
// current rights decide whether the write is allowed.
void PutServerCalcText(const ServerLogin& login, std::int32_t id, std::string_view text) {
  InTransaction(login, "cannot store the text", [&](PgConnection& connection) {
    PgParams params;
    params.Int4(id);
    params.Text(text);
    connection.Exec(
        "INSERT INTO public.zelmde_calc (id, text) VALUES ($1, $2) "
        "ON CONFLICT (id) DO UPDATE SET text = EXCLUDED.text",
        params);
  });
}

void CreateServerArchiveTable(const ServerLogin& login, std::string_view name, bool raiseEvents) {
  CheckName(name, "the table's name");
  std::string table(name), event(name);
  // Lowers only the ASCII letters A to Z, whatever the locale: "Temp1" becomes "temp1", and other
  // bytes stay as they are. The event's name goes through Fold instead.
  for (char& c : table) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  event = Fold(name);
  RoleNames roles = RolesOf(login.address.database);
  InTransaction(login, "cannot create the archive table", [&](PgConnection& connection) {
    connection.Exec(CreateArchiveTableSql(roles, table, event, raiseEvents).c_str());
  });
}

void SetServerEventRetention(const ServerLogin& login, std::chrono::seconds keepTime,
                             std::optional<std::int64_t> keepMost) {
  // A time of zero is accepted, a count of zero is not. Both checks come before the connection, so
  // a bad value changes nothing.
  if (keepTime.count() < 0) throw AdminError("the log cannot keep events for a negative time");
  if (keepMost && *keepMost <= 0) throw AdminError("the log keeps at least one event");
  RoleNames roles = RolesOf(login.address.database);
  InTransaction(login, "cannot set how long the log keeps events", [&](PgConnection& connection) {
    connection.Exec(("SET LOCAL ROLE " + QuoteIdentifier(roles.admin)).c_str());
    PgParams params;
    params.Int8(keepTime.count());
    if (keepMost) {
      params.Int8(*keepMost);
    } else {
      // Without keepMost the column is set to NULL, which overwrites an earlier number rather than
      // keeping it. The null carries its type, as the other parameters do.
      params.Null(oid::kInt8);
    }
    // There is no WHERE: the settings apply to the database as a whole, and both values are
    // replaced together.
    connection.Exec(
        "UPDATE public.zelmde_settings SET event_keep_time = make_interval(secs => $1), "
        "event_keep_most = $2",
        params);
  });
}

namespace {

// Gives the functions above the Administration interface. The login is its only state: each call
// opens its own connection through them, so nothing on the server is held between calls.
class ServerAdmin final : public Administration {
 public:
  explicit ServerAdmin(ServerLogin login) : login_(std::move(login)) {}
  // Clears the password when the object goes; until then it has to stay readable, since every call
  // logs in again.
  ~ServerAdmin() override { WipeSecret(login_.password); }

  void CreateDatabase(std::string_view adminUser, std::string_view adminPassword) override {
    CreateServerDatabase(login_, adminUser, adminPassword);
  }
  void DropDatabase() override { DropServerDatabase(login_); }
  void AddUser(std::string_view name, std::string_view password, Role role) override {
    AddServerUser(login_, name, password, role);
  }
  void RemoveUser(std::string_view name) override { RemoveServerUser(login_, name); }
  void SetRole(std::string_view name, Role role) override { SetServerRole(login_, name, role); }
  void SetPassword(std::string_view name, std::string_view password) override {
    SetServerPassword(login_, name, password);
  }
  std::vector<UserInfo> ListUsers() override { return ListServerUsers(login_); }
  void DefineProcedure(std::string_view name, std::string_view sql) override {
    DefineServerProcedure(login_, name, sql);
  }
  void PutCalcText(std::int32_t id, std::string_view text) override {
    PutServerCalcText(login_, id, text);
  }
  void CreateArchiveTable(std::string_view name, bool raiseEvents) override {
    CreateServerArchiveTable(login_, name, raiseEvents);
  }

 private:
  ServerLogin login_;
};

}  // namespace

std::unique_ptr<Administration> ServerAdministration(ServerLogin login) {
  return std::make_unique<ServerAdmin>(std::move(login));
}

// Like the event retention, this updates the settings without a WHERE and under the admin group's
// role, so the login must be allowed to take that role.
void SetServerEventsInNotify(const ServerLogin& login, bool on) {
  RoleNames roles = RolesOf(login.address.database);
  InTransaction(
      login, "cannot set whether notifications carry events", [&](PgConnection& connection) {
        connection.Exec(("SET LOCAL ROLE " + QuoteIdentifier(roles.admin)).c_str());
        PgParams params;
        params.Bool(on);
        connection.Exec("UPDATE public.zelmde_settings SET events_in_notify = $1", params);
      });
}

}  // namespace zelmde_engine::postgres
