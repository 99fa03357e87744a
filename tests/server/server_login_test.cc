// Refused logins to a server say why: only a wrong password and an unknown
// user read alike. What the server said after it took the password (no
// engine schema, no role in the engine, a role at its connection limit,
// NOLOGIN), what it says before (starting up), what cannot be sent (no
// server part, names too long) and a server that never answers (after the
// connect timeout, once) each read as what they are.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "stand-ins/zelmde-engine/core/diagnostics.h"
#include "stand-ins/zelmde-engine/postgres/admin.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "tests/server/backend_fixture.h"

namespace server_tests {
namespace {

namespace pg = zelmde_engine::postgres;

// A listening socket on 127.0.0.1 that plays a server: `Silent` takes
// connections and never answers; `StartingUp` answers each login as a
// PostgreSQL server that is starting up does. Counts the connections.
class FakeServer {
 public:
  enum class Mode { Silent, StartingUp };

  explicit FakeServer(Mode mode) : mode_(mode) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener_, 16), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    for (int fd : clients_) close(fd);
    close(listener_);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint32_t port() const { return port_; }
  int Connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      if (mode_ == Mode::Silent) {
        clients_.push_back(client);  // held open, never answered
        continue;
      }
      AnswerStartingUp(client);
      close(client);
    }
  }
  static bool ReadAll(int fd, char* into, std::size_t size) {
    while (size > 0) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0) return false;
      ssize_t got = read(fd, into, size);
      if (got <= 0) return false;
      into += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
  static std::uint32_t Int32(const unsigned char* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
  }
  // Refuses SSL and GSS encryption, reads the startup packet and answers
  // it with the server's FATAL 57P03.
  static void AnswerStartingUp(int fd) {
    constexpr std::uint32_t kSslRequest = 80877103, kGssRequest = 80877104;
    for (;;) {
      unsigned char head[8];
      if (!ReadAll(fd, reinterpret_cast<char*>(head), sizeof head)) return;
      std::uint32_t length = Int32(head), code = Int32(head + 4);
      if (length < 8 || length > 10000) return;
      if (code == kSslRequest || code == kGssRequest) {
        if (write(fd, "N", 1) != 1) return;
        continue;
      }
      std::vector<char> rest(length - 8);
      if (!ReadAll(fd, rest.data(), rest.size())) return;
      break;
    }
    std::string fields;
    for (const char* field :
         {"SFATAL", "VFATAL", "C57P03", "Mthe database system is starting up"}) {
      fields += field;
      fields.push_back('\0');
    }
    fields.push_back('\0');
    std::string message = "E";
    const auto length = static_cast<std::uint32_t>(fields.size() + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
      message.push_back(static_cast<char>(length >> shift));
    message += fields;
    if (write(fd, message.data(), message.size()) < 0) return;
  }

  Mode mode_;
  int listener_ = -1;
  std::uint32_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> clients_;
};

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ServerLogin : public BackendTest {
 protected:
  void TearDown() override {
    // A test skipped for want of a server made no roles and has no server.
    if (!roles_.empty()) DropRoles();
    BackendTest::TearDown();
  }
  void DropRoles() {
    try {
      pg::PgConnection super = Super();
      for (const std::string& role : roles_) {
        super.Exec(("DROP OWNED BY " + pg::QuoteIdentifier(role)).c_str());
        super.Exec(("DROP ROLE " + pg::QuoteIdentifier(role)).c_str());
      }
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
  pg::PgConnection Super() { return Raw(""); }
  // The name of a role of the test's own.
  std::string RoleName(const std::string& suffix) {
    return db().login().address.database + "_x_" + suffix;
  }
  // Creates the role `name`, dropped at the test's end; `sql` follows
  // CREATE ROLE name.
  std::string CreateRole(const std::string& name, const std::string& sql) {
    Super().Exec(("CREATE ROLE " + pg::QuoteIdentifier(name) + " " + sql).c_str());
    roles_.push_back(name);
    return name;
  }
  // Why a login of `user` with `password` to `host`:`port` fails.
  static std::string Refusal(const std::string& host, std::uint32_t port, const std::string& user,
                             const std::string& password) {
    ORVELNetLib::ORVELNet client(64);  // room beside sessions other tests of the process left
    client.Host = U(host);
    client.Port = port;
    client.UserName = U(user);
    client.UserPass = U(password);
    if (client.CreateSession()) {
      client.CloseSession();
      return "(logged in)";
    }
    return zelmde_engine::LastOpenFailure();
  }

 private:
  std::vector<std::string> roles_;
};

TEST_P(ServerLogin, RefusalsSayTheirRealReason) {
  const pg::ServerLogin& login = db().login();
  const std::string database = login.address.database;
  const std::string server = login.address.host + ":" + std::to_string(login.address.port);
  const std::string here = login.address.host + "/" + database;
  const std::uint32_t port = login.address.port;
  const std::string writer = db().UserName("writer");
  const std::string right = TestDatabase::Password("writer");
  const std::string groups = " (it is a member of none of " + database + "_reader, " + database +
                             "_writer and " + database + "_admin)";

  // A user the engine does not know of: outside every group.
  const std::string stranger = CreateRole(RoleName("stranger"), "LOGIN PASSWORD 'pw-1'");
  // Allowed to connect to the database, still in no group.
  const std::string guest = CreateRole(RoleName("guest"), "LOGIN PASSWORD 'pw-2'");
  Super().Exec(("GRANT CONNECT ON DATABASE " + pg::QuoteIdentifier(database) + " TO " +
                pg::QuoteIdentifier(guest))
                   .c_str());
  const std::string full =
      CreateRole(RoleName("full"), "LOGIN PASSWORD 'pw-3' CONNECTION LIMIT 0 IN ROLE " +
                                       pg::QuoteIdentifier(database + "_reader"));
  const std::string locked =
      CreateRole(RoleName("locked"),
                 "NOLOGIN PASSWORD 'pw-4' IN ROLE " + pg::QuoteIdentifier(database + "_reader"));
  // A user whose name is the first 63 bytes of a longer one.
  std::string longName = RoleName("");
  longName.resize(63, 'n');
  CreateRole(longName,
             "LOGIN PASSWORD 'pw-5' IN ROLE " + pg::QuoteIdentifier(database + "_reader"));
  ASSERT_EQ(longName.size(), 63u);
  const std::string longDatabase(57, 'd');

  const struct {
    const char* what;
    std::string host, user, password, why;
  } cases[] = {
      {"wrong password", here, writer, "Wr0ng-pw-7", "wrong user name or password"},
      {"unknown user", here, writer + "_nobody", right, "wrong user name or password"},
      {"a database without the engine's schema", login.address.host + "/postgres", writer, right,
       "the database postgres on the server at " + server +
           " has no engine schema (orvel init --host " + login.address.host +
           "/postgres makes one)"},
      {"a login outside the engine's groups", here, stranger, "pw-1",
       "the user " + stranger + " has no role in the database " + database + " on the server at " +
           server + groups},
      {"a login that may connect, outside the groups", here, guest, "pw-2",
       "the user " + guest + " has no role in the database " + database + " on the server at " +
           server + groups},
      {"a role at its connection limit", here, full, "pw-3",
       "the user " + full + " has as many connections to the server at " + server +
           " as its role's connection limit allows"},
      {"a role that may not log in", here, locked, "pw-4",
       "the user " + locked + " may not log in to the server at " + server +
           " (its role has NOLOGIN)"},
      {"no server part", "/" + database, writer, right,
       "the host /" + database +
           " names no server: give SERVER/DATABASE, or SERVER for the database orvel"},
      {"no host at all", "", writer, right,
       "no server given: the host is SERVER/DATABASE, or SERVER for the database orvel"},
      {"a database name over 56 bytes", login.address.host + "/" + longDatabase, writer, right,
       "the database name " + longDatabase +
           " is 57 bytes long; the engine's databases have names of at most 56 bytes (their "
           "group roles carry the name)"},
      // The server would cut it to the 63-byte user's name and log in.
      {"a user name over 63 bytes", here, longName + "x", "pw-5",
       "the user name is 64 bytes long; the server keeps names of at most 63 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Refusal(c.host, port, c.user, c.password), c.why);
  }
  EXPECT_EQ(Refusal(here, port, longName, "pw-5"), "(logged in)") << "the 63-byte name itself";
}

// A connection the session opens after its login (its second client
// object's) is refused as a login is, and says why as a login does.
TEST_P(ServerLogin, ALaterConnectionOverTheRolesLimitSaysSo) {
  const std::string database = db().login().address.database;
  const std::string one =
      CreateRole(RoleName("one"), "LOGIN PASSWORD 'pw-6' CONNECTION LIMIT 1 IN ROLE " +
                                      pg::QuoteIdentifier(database + "_reader"));
  ORVELNetLib::ORVELNet client(64);  // room beside sessions other tests of the process left
  client.Host = db().host();
  client.Port = db().port();
  client.UserName = U(one);
  client.UserPass = U(std::string("pw-6"));
  EXPECT_FALSE(client.CreateSession());
  if (client.SessId != 0) client.CloseSession();  // opened without its second object
  EXPECT_EQ(zelmde_engine::LastOpenFailure(),
            "the user " + one + " has as many connections to the server at " +
                db().login().address.host + ":" + std::to_string(db().port()) +
                " as its role's connection limit allows");
}

// A server that accepts and never answers fails the login after the connect
// timeout, with the login's one attempt (its three connections, opened at
// once): it is not asked again.
TEST_P(ServerLogin, AServerThatNeverAnswersIsTriedOnce) {
  ScopedEnv timeout("PGCONNECT_TIMEOUT", "2");
  FakeServer silent(FakeServer::Mode::Silent);
  const std::string why = Refusal("127.0.0.1/orvel", silent.port(), "someone", "pw");
  const std::string reach = "cannot reach the server at 127.0.0.1:" + std::to_string(silent.port());
  EXPECT_EQ(why.rfind(reach + ": ", 0), 0u) << why;
  EXPECT_GT(why.size(), reach.size() + 2) << "libpq's reason follows";
  EXPECT_EQ(silent.Connections(), 3);
  // With the same short timeout, a server that answers is still asked why.
  const pg::ServerLogin& login = db().login();
  EXPECT_EQ(Refusal(login.address.host + "/" + login.address.database, login.address.port,
                    db().UserName("writer"), "Wr0ng-pw-7"),
            "wrong user name or password");
  EXPECT_EQ(Refusal(login.address.host + "/" + login.address.database + "_missing",
                    login.address.port, db().UserName("writer"), TestDatabase::Password("writer")),
            "there is no database " + login.address.database + "_missing on the server at " +
                login.address.host + ":" + std::to_string(login.address.port));
}

// A server that is starting up (after a crash) says so, and is not taken
// for a wrong password.
TEST_P(ServerLogin, AServerStartingUpSaysSo) {
  FakeServer starting(FakeServer::Mode::StartingUp);
  EXPECT_EQ(Refusal("127.0.0.1/orvel", starting.port(), "someone", "pw"),
            "the server at 127.0.0.1:" + std::to_string(starting.port()) +
                " is starting up (or recovering, or shutting down) and takes no logins yet: try "
                "again shortly");
}

// The admin API refuses a user name the server would cut short, and adds
// nothing.
TEST_P(ServerLogin, UserNamesTheServerWouldCutAreRefused) {
  const pg::ServerLogin& login = db().login();
  const auto before = pg::ListServerUsers(login);
  const std::string name(64, 'u');
  try {
    pg::AddServerUser(login, name, "pw-long", zelmde_engine::Role::Reader);
    ADD_FAILURE() << "added";
  } catch (const zelmde_engine::AdminError& error) {
    EXPECT_EQ(std::string(error.what()),
              "the user's name is 64 bytes long; the server keeps names of at most 63 bytes");
  }
  EXPECT_EQ(pg::ListServerUsers(login).size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(Server, ServerLogin, ::testing::Values(Store::Postgres), StoreName);

}  // namespace
}  // namespace server_tests
