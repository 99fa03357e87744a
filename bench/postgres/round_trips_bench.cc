// Round trips per operation against a server that is milliseconds away: each
// operation runs straight to the server and through a delaying proxy on the
// loopback (tools/delay_proxy, 20 ms each way), repetitions interleaved, and
// its round trips are the extra time over the time of one round trip
// (extra / 40 ms), medians of both sides. The work itself is the same on both
// sides, so what remains is what waits on the network.
//
// Operations: CreateSession (with and without TLS), SQLQuery, ProcQuery,
// ProcQueryPeriod, WriteArch in both forms, EventConn, and the whole orvel
// commands `sql` and `write`. TLS needs the throwaway cluster of
// scripts/pg_cluster.sh (ORVEL_PG_DIR): the run makes a test CA with openssl,
// turns TLS on (TLS 1.3 only) and turns it off again at the end. Every other
// row runs with sslmode=disable, as a site without TLS would.
//
// Results go to ORVELNET_BENCH_RESULTS as the other benchmarks' do, unit
// "round trips"; scripts/bench.sh --check compares the count, rounded to a
// whole trip, with the goal.
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/zelmde-engine/postgres/admin.h"
#include "tools/delay_proxy/delay_proxy.h"

// Counts network waits by running one operation twice, once on the server's own port and once on
// the proxy's, and turning the difference in time into trips. Setup builds a database private to
// the process and starts the proxy; the global setup pointer lets the operation functions and Tls
// reach both. Each Row binds one operation to its goal, and Measure calls it with the two ports in
// turn. Every operation opens its own client session or starts its own process, so nothing cached
// in a session carries over between repetitions. TLS comes last, because switching it on changes
// the server's settings for new connections.
extern char** environ;

namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using Clock = std::chrono::steady_clock;
namespace pg = zelmde_engine::postgres;

// One way only, so a full round trip costs 40 ms; Measure doubles this value before it divides.
constexpr std::chrono::milliseconds kDelay{20};
// Unix time of the first value in each filled table and CSV file. The queries and the inserts must
// start from the same number, or the row count checks fail.
constexpr std::int64_t kStart = 1'600'000'000;
constexpr int kRangeValues = 100'000;
constexpr int kLookupIds = 10'000;

std::u16string U16(const std::string& utf8) {
  return ORVELNetLib::CodePage::Named("UTF-8").Decode(utf8);
}

// Counts how write blocks end. The totals run for the whole benchmark and are not reset, so a
// caller notes commits before a write and compares afterwards, as CheckCommitted does.
class Outcomes : public orvel_base::Listener {
 public:
  void OnBlockEnd(std::uint64_t, bool isCommit) override { (isCommit ? commits : rollbacks)++; }
  void OnError(std::uint64_t, std::int32_t, const std::u16string& text) override {
    errors++;
    last = ORVELNetLib::CodePage::Named("UTF-8").Encode(text);
  }
  std::atomic<int> commits{0}, rollbacks{0}, errors{0};
  std::string last;
};

struct PgClose {
  void operator()(PGconn* c) const { PQfinish(c); }
};

// The run's database, users and tables, and the two ways to the server.
class Setup {
 public:
  // Needs the four ORVEL_PG_ variables, which main checks first: a null from getenv would be
  // undefined behaviour here. The order matters, since the tables need the database, the inserts
  // need the tables, and the proxy is started before anyone asks for its port.
  Setup() {
    host_ = std::getenv("ORVEL_PG_HOST");
    port_ = static_cast<std::uint16_t>(std::atoi(std::getenv("ORVEL_PG_PORT")));
    login_.address.host = host_;
    login_.address.port = port_;
    // The process id keeps runs side by side on one server apart, and the role names are built
    // from the database name for the same reason.
    login_.address.database = "orvel_rt_" + std::to_string(getpid());
    login_.user = std::getenv("ORVEL_PG_USER");
    login_.password = std::getenv("ORVEL_PG_PASSWORD");
    // Setting up needs no TLS, whatever the environment says.
    setenv("PGSSLMODE", "disable", 1);
    pg::CreateServerDatabase(login_, database() + "_admin_u", "rt-admin");
    writer_ = database() + "_writer_u";
    pg::AddServerUser(login_, writer_, "rt-writer", zelmde_engine::Role::Writer);
    for (const char* table : {"rt_write", "rt_rows", "rt_range", "rt_lookup"}) {
      pg::CreateServerArchiveTable(login_, table, false);
    }
    super_.reset(Open(login_.user, login_.password, database()));
    // One value a second for id 1: i runs from 0 to 99,999, so the last row is at kStart + 99,999
    // and a period of n values ends at kStart + n - 1.
    Exec("INSERT INTO rt_range SELECT 1, to_timestamp(" + std::to_string(kStart) +
         " + i), i * 0.5, 0 FROM generate_series(0, " + std::to_string(kRangeValues - 1) + ") i");
    // Exactly one value for each id from 1 to 10,000, all at kStart, so a ProcQuery at that time
    // must give back as many rows as ids were asked for.
    Exec("INSERT INTO rt_lookup SELECT id, to_timestamp(" + std::to_string(kStart) +
         "), id, 0 FROM generate_series(1, " + std::to_string(kLookupIds) + ") id");
    // Gives the planner statistics on the freshly filled tables before anything is timed. VACUUM
    // cannot run inside a transaction block, so each one is an Exec of its own.
    Exec("VACUUM ANALYZE rt_range");
    Exec("VACUUM ANALYZE rt_lookup");
    proxy_ = std::make_unique<delay_proxy::DelayProxy>(host_, port_, kDelay);
    proxy_->Start();
    outcomes_ = std::make_shared<Outcomes>();
    subscription_ = orvel_base::Listen(outcomes_);
  }
  ~Setup() {
    // The proxy and the superuser's connection go first. The cleanup then connects to the database
    // postgres, because a session cannot drop the database it is connected to; FORCE ends any
    // sessions that remain.
    proxy_.reset();
    super_.reset();
    std::unique_ptr<PGconn, PgClose> server(Open(login_.user, login_.password, "postgres"));
    PQclear(PQexec(server.get(), ("DROP DATABASE " + database() + " WITH (FORCE)").c_str()));
    // Roles come after the database: PostgreSQL refuses to drop a role that still owns objects or
    // holds privileges somewhere. IF EXISTS lets the loop pass over names that were not created.
    for (std::string role : {writer_, database() + "_admin_u", database() + "_admin",
                             database() + "_writer", database() + "_reader"}) {
      PQclear(PQexec(server.get(), ("DROP ROLE IF EXISTS " + role).c_str()));
    }
  }

  std::string database() const { return login_.address.database; }
  const std::string& host() const { return host_; }
  std::uint16_t direct() const { return port_; }
  std::uint16_t delayed() const { return proxy_->port(); }
  const std::string& writer() const { return writer_; }
  Outcomes& outcomes() { return *outcomes_; }

  // Runs SQL as the superuser on the direct connection, so preparation does not pass through the
  // proxy. Both result kinds count as success, because callers send commands as well as SELECT
  // pg_reload_conf().
  void Exec(const std::string& sql) {
    PGresult* result = PQexec(super_.get(), sql.c_str());
    auto status = PQresultStatus(result);
    // The text belongs to the result, so it is copied before PQclear frees it.
    std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw std::runtime_error(sql + ": " + message);
    }
  }

  // Opens a new writer session through the given port, which alone decides whether the traffic is
  // delayed. The host field carries host and database together, as "host/database". The caller
  // owns the client and closes the session.
  std::unique_ptr<ORVELNetLib::ORVELNet> Session(std::uint16_t port) {
    auto client = std::make_unique<ORVELNetLib::ORVELNet>(4);
    client->Host = U16(host_ + "/" + database());
    client->Port = port;
    client->UserName = U16(writer_);
    client->UserPass = u"rt-writer";
    if (!client->CreateSession()) throw std::runtime_error("no session");
    return client;
  }

 private:
  // Always connects to the server's own port. No sslmode is passed, so libpq takes it from
  // PGSSLMODE in the environment. The caller owns the connection.
  PGconn* Open(const std::string& user, const std::string& password, const std::string& db) {
    std::string port = std::to_string(port_);
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {host_.c_str(), port.c_str(),     db.c_str(),
                            user.c_str(),  password.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
      // A failed connection is still an object to be freed; its message is copied first, because
      // PQfinish releases the memory behind it.
      std::string message = PQerrorMessage(conn);
      PQfinish(conn);
      throw std::runtime_error(message);
    }
    return conn;
  }

  std::string host_;
  std::uint16_t port_ = 0;
  pg::ServerLogin login_;
  std::string writer_;
  std::unique_ptr<PGconn, PgClose> super_;
  std::unique_ptr<delay_proxy::DelayProxy> proxy_;
  std::shared_ptr<Outcomes> outcomes_;
  // Declared after outcomes_ and therefore destroyed before it, as members go in reverse order.
  orvel_base::Subscription subscription_;
};

// Points at the Setup on main's stack, and is set only while that object lives. The operations
// take nothing but a port and arguments, so they find everything else here.
Setup* setup = nullptr;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times `op` and returns seconds.
template <typename Op>
double Time(Op&& op) {
  auto start = Clock::now();
  op();
  return Seconds(Clock::now() - start);
}

// Spreads the rows over the ids, one second per full round, so no pair of id and time repeats.
// With 100 ids, row 250 gets id 51, time kStart + shift + 2 and value 62.5. ids must be above
// zero, as it is a divisor.
DataTable ArchiveRows(ORVELNetLib::ORVELNet& client, const std::u16string& table, int rows, int ids,
                      std::int64_t shift) {
  DataTable out(table);
  out.Columns().Add(u"ID", CellType::Int32);
  out.Columns().Add(u"DT", CellType::DateTime);
  out.Columns().Add(u"VAL", CellType::Double);
  out.Columns().Add(u"STATE", CellType::Int32);
  out.Reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    auto row = out.NewRow();
    row.Set(0, std::int32_t(i % ids + 1));
    row.Set(1, client.UnixTimeToDateTime(kStart + shift + i / ids));
    row.Set(2, i * 0.25);
    row.Set(3, std::int32_t(0));
  }
  return out;
}

// Expects exactly one more commit than before and no error since the run began. The check comes
// right after WriteArch returns, so the commit must have been reported by then. One error makes
// every later check fail too, since errors is not set back.
void CheckCommitted(int before) {
  if (setup->outcomes().commits != before + 1 || setup->outcomes().errors != 0) {
    throw std::runtime_error("the block did not commit: " + setup->outcomes().last);
  }
}

// ---- The operations, each given the port to reach the server by -------------------

double CreateSession(std::uint16_t port) {
  std::unique_ptr<ORVELNetLib::ORVELNet> client;
  double t = Time([&] { client = setup->Session(port); });
  client->CloseSession();
  return t;
}

double SqlQuery(std::uint16_t port, const std::u16string& sql, std::size_t rows) {
  auto client = setup->Session(port);
  client->SQLQuery(u"SELECT 1", u"T");  // the session's first statement is not measured
  DataTable result;
  double t = Time([&] { result = client->SQLQuery(sql, u"T"); });
  // A short result would look like a fast one, so a wrong count stops the run instead of giving a
  // time.
  if (result.Rows().Count() != rows) throw std::runtime_error("SQLQuery: wrong row count");
  client->CloseSession();
  return t;
}

// With first set, the timed call is the session's first ProcQuery; otherwise an identical untimed
// call goes before it. The rows for 1 id show the difference: their goals are 2 trips for a first
// call and 1 for a later one.
double ProcQuery(std::uint16_t port, int ids, bool first) {
  auto client = setup->Session(port);
  std::vector<std::int32_t> list(static_cast<std::size_t>(ids));
  for (int i = 0; i < ids; ++i) list[static_cast<std::size_t>(i)] = i + 1;
  if (!first) client->ProcQuery(list, kStart, u"RT_LOOKUP");
  DataTable result;
  double t = Time([&] { result = client->ProcQuery(list, kStart, u"RT_LOOKUP"); });
  if (result.Rows().Count() != static_cast<std::size_t>(ids)) {
    throw std::runtime_error("ProcQuery: wrong row count");
  }
  client->CloseSession();
  return t;
}

double ProcQueryPeriod(std::uint16_t port, int values, bool first) {
  auto client = setup->Session(port);
  auto begin = client->UnixTimeToDateTime(kStart);
  // Both ends belong to the period: 100 values run from kStart to kStart + 99. Without the minus
  // one, a period shorter than the table would hold one value too many and fail the count below.
  auto end = client->UnixTimeToDateTime(kStart + values - 1);
  if (!first) client->ProcQueryPeriod(1, begin, end, u"RT_RANGE", values);
  DataTable result;
  double t = Time([&] { result = client->ProcQueryPeriod(1, begin, end, u"RT_RANGE", values); });
  if (result.Rows().Count() != static_cast<std::size_t>(values)) {
    throw std::runtime_error("ProcQueryPeriod: wrong row count");
  }
  client->CloseSession();
  return t;
}

// Times one write, by procedure or as new rows, into a table emptied just before. Emptying it and
// building the data stay outside the clock, so repetitions start from the same state and the time
// is that of the call alone.
double WriteArch(std::uint16_t port, int rows, bool proc, bool first) {
  const std::u16string table = proc ? u"RT_WRITE" : u"RT_ROWS";
  auto client = setup->Session(port);
  if (!first) {
    setup->Exec(proc ? "TRUNCATE rt_write" : "TRUNCATE rt_rows");
    int before = setup->outcomes().commits;
    // The warm-up row lies ten seconds before the measured data. Waiting for its commit also
    // matters for the TRUNCATE that follows, which needs an exclusive lock and would wait for a
    // transaction still open on the table.
    client->WriteArch(ArchiveRows(*client, table, 1, 1, -10), proc, u"WRITE_ARCH");
    CheckCommitted(before);
  }
  setup->Exec(proc ? "TRUNCATE rt_write" : "TRUNCATE rt_rows");
  // At most 100 ids: 100,000 rows become 1,000 seconds of 100 ids, while a single row has a single
  // id.
  DataTable data = ArchiveRows(*client, table, rows, std::min(rows, 100), 0);
  int before = setup->outcomes().commits;
  double t = Time([&] { client->WriteArch(data, proc, u"WRITE_ARCH"); });
  CheckCommitted(before);
  client->CloseSession();
  return t;
}

double EventConn(std::uint16_t port) {
  auto client = setup->Session(port);
  double t = Time([&] { client->EventConn(u"ARCH", u""); });
  client->CloseSession();
  return t;
}

std::filesystem::path OrvelProgram() {
  // ORVEL_BIN wins. Otherwise the path is taken from this program's real location, two directories
  // up: /b/x/y/bench leads to /b/tools/orvel/orvel.
  if (const char* path = std::getenv("ORVEL_BIN")) return path;
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "../../tools/orvel/orvel";
}

// One orvel command, its output thrown away; fails unless it exits 0.
double Orvel(std::uint16_t port, std::vector<std::string> args) {
  static const std::string program = OrvelProgram().string();
  args.insert(args.begin(), {program});
  args.insert(args.end(), {"--host", setup->host() + "/" + setup->database(), "--port",
                           std::to_string(port), "--user", setup->writer()});
  // argv and envp hold bare pointers into the strings of args and env, so neither vector may
  // change once its pointers are collected. Both lists must end in a null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The command gets this list instead of the benchmark's environment. The password travels here
  // and not among the arguments; the two TLS variables are copied only if set, and OPENSSL_CONF is
  // not passed on.
  std::vector<std::string> env = {"ORVEL_PASSWORD=rt-writer", "TZ=UTC", "LANG=C.UTF-8"};
  for (const char* name : {"PGSSLMODE", "PGSSLROOTCERT"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is dropped; the command's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  double t = Time([&] {
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start orvel");
    }
    waitpid(pid, &status, 0);
  });
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The program's path was put in front, so args[1] is the command's name, such as sql or write.
    throw std::runtime_error("orvel " + args[1] + " failed");
  }
  return t;
}

// Writes rows in the same pattern as ArchiveRows, with times as Unix seconds, and returns the
// path; the caller removes the file. For 100 rows, 1 id gives 100 successive seconds, and 100 ids
// give one value each at kStart. The serial number keeps the files of one run apart.
std::string CsvFile(int rows, int ids) {
  static int serial = 0;
  std::string path =
      (std::filesystem::temp_directory_path() /
       ("orvel_rt_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".csv"))
          .string();
  std::ofstream out(path);
  out << "ID,DT,VAL\n";
  for (int i = 0; i < rows; ++i) {
    out << (i % ids + 1) << "," << (kStart + i / ids) << "," << i * 0.5 << "\n";
  }
  return path;
}

// ---- TLS: a test CA and the server's certificate, made now ------------------------

class Tls {
 public:
  // Turns TLS 1.3 on in the throwaway cluster at `clusterDir`.
  explicit Tls(const std::filesystem::path& clusterDir) {
    dir_ = std::filesystem::temp_directory_path() / ("orvel_rt_tls_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=orvel-test-ca -keyout " + d +
        "/ca.key -out " + d + "/ca.crt");
    Run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d +
        "/server.key -out " + d + "/server.csr");
    {
      std::ofstream ext(dir_ / "ext.cnf");
      ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    }
    Run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
        "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.crt");
    // The server reads them as the cluster's owner, and wants its key private.
    struct stat owner {};
    stat(clusterDir.c_str(), &owner);
    for (const char* file : {"server.key", "server.crt"}) {
      std::string path = d + "/" + file;
      if (chown(path.c_str(), owner.st_uid, owner.st_gid) != 0 || chmod(path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot hand the certificate to the server");
      }
    }
    // The server's account must be able to enter the directory to reach its key and certificate.
    chmod(d.c_str(), 0755);
    // ALTER SYSTEM cannot run in a transaction block, and several statements in one PQexec would
    // form one, hence a call for each. The settings are only stored until pg_reload_conf() makes
    // the server read them; sessions already open stay as they are.
    setup->Exec("ALTER SYSTEM SET ssl_cert_file = '" + d + "/server.crt'");
    setup->Exec("ALTER SYSTEM SET ssl_key_file = '" + d + "/server.key'");
    setup->Exec("ALTER SYSTEM SET ssl_min_protocol_version = 'TLSv1.3'");
    setup->Exec("ALTER SYSTEM SET ssl = on");
    setup->Exec("SELECT pg_reload_conf()");
  }
  ~Tls() {
    // A destructor must not let an exception out, so a failed reset is dropped. The files go last,
    // after the server has been told to stop using them.
    try {
      for (const char* name :
           {"ssl", "ssl_cert_file", "ssl_key_file", "ssl_min_protocol_version"}) {
        setup->Exec(std::string("ALTER SYSTEM RESET ") + name);
      }
      setup->Exec("SELECT pg_reload_conf()");
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string RootCert() const { return (dir_ / "ca.crt").string(); }

 private:
  static void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }
  std::filesystem::path dir_;
};

// ---- Measuring ------------------------------------------------------------------

struct Row {
  std::string id;
  std::string what;
  std::optional<int> goal;
  std::function<double(std::uint16_t)> op;
  // The large ones vary most with the machine's load: more of them.
  int repetitions = 5;
};

struct Summary {
  double q1, median, q3;
};

// Picks real samples by nearest rank, without interpolating. Of 5 sorted values it takes indexes
// 1, 2 and 3; of 9 it takes 2, 4 and 6; of 3 it takes 1, 1 and 2, so there the lower quartile is
// the median. The vector must not be empty. It is taken by value, so sorting leaves the caller's
// order alone.
Summary Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * double(v.size() - 1) + 0.5)]; };
  return {at(0.25), at(0.5), at(0.75)};
}

// Runs both ports in turn, so a change in the machine's load falls on both sides. If the medians
// are 3 ms direct and 205 ms delayed, the extra 202 ms over 40 ms give 5.05 trips, which rounds to
// 5 and meets a goal of 5. results may be null, and then the row is only printed.
void Measure(const Row& row, std::FILE* results) {
  std::vector<double> direct, delayed;
  for (int i = 0; i < row.repetitions; ++i) {
    direct.push_back(row.op(setup->direct()));
    delayed.push_back(row.op(setup->delayed()));
  }
  const double trip = 2 * std::chrono::duration<double>(kDelay).count();
  Summary d = Summarise(direct), x = Summarise(delayed);
  double trips = (x.median - d.median) / trip;
  // The widest spread the quartiles allow: the fast delayed runs against the slow direct ones for
  // the low end, and the reverse for the high end.
  double low = (x.q1 - d.q3) / trip, high = (x.q3 - d.q1) / trip;
  // A count is whole: what is left after rounding is the work of the proxy.
  bool met = !row.goal || std::lround(trips) <= *row.goal;
  std::printf("%-28s %8.1f ms %8.1f ms %6.2f (%.2f-%.2f) %s %s\n", row.id.c_str(), d.median * 1e3,
              x.median * 1e3, trips, low, high,
              row.goal ? ("<= " + std::to_string(*row.goal)).c_str() : "-",
              !row.goal ? ""
              : met     ? "met"
                        : "MISSED");
  std::fflush(stdout);
  if (results) {
    // Ten fields separated by tabs. The count is written unrounded, while met or missed comes from
    // the rounded one.
    std::fprintf(results, "%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%s\t%s\t%d\tround trips\n", row.id.c_str(),
                 row.what.c_str(), "round trips at 20 ms each way (extra time / 40 ms)", trips, low,
                 high, row.goal ? std::to_string(*row.goal).c_str() : "-",
                 !row.goal ? "-"
                 : met     ? "met"
                           : "missed",
                 row.repetitions);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("ORVEL_PG_HOST") || !std::getenv("ORVEL_PG_PORT") ||
      !std::getenv("ORVEL_PG_USER") || !std::getenv("ORVEL_PG_PASSWORD")) {
    std::fprintf(stderr,
                 "round_trips_bench needs a PostgreSQL server: ORVEL_PG_HOST, ORVEL_PG_PORT, "
                 "ORVEL_PG_USER, ORVEL_PG_PASSWORD (scripts/pg_cluster.sh run %s)\n",
                 argv[0]);
    return 2;
  }
  // A part of row ids to run only those, for a quick look; Google
  // Benchmark's flags (scripts/bench.sh passes them to every program) are
  // not for this program.
  std::string only;
  for (int i = 1; i < argc; ++i) {
    // The last argument that does not begin with two dashes wins. It matches anywhere in an id, so
    // "period" picks the three period rows; left empty, it matches every id.
    if (std::string_view(argv[i]).rfind("--", 0) != 0) only = argv[i];
  }
  std::FILE* results = nullptr;
  if (const char* path = std::getenv("ORVELNET_BENCH_RESULTS"); path && *path) {
    // Opened for appending, so results already in the file stay.
    results = std::fopen(path, "a");
  }
  // PostgreSQL 15 offers one key-exchange group (ssl_ecdh_curve, P-256 by
  // default) and OpenSSL 3's client sends its key share for X25519 first:
  // the server's HelloRetryRequest costs one more round trip. This process
  // offers P-256 first and does without; OpenSSL reads its configuration
  // once, at libpq's first login (SCRAM uses it), so it is set before that.
  const std::filesystem::path conf =
      std::filesystem::temp_directory_path() / ("orvel_rt_" + std::to_string(getpid()) + ".cnf");
  {
    // The inner block closes the file, so its text is complete on disk before OPENSSL_CONF names
    // it.
    std::ofstream out(conf);
    out << "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_sect\n"
           "[ssl_sect]\nsystem_default = system_default_sect\n"
           "[system_default_sect]\nGroups = P-256:X25519\n";
  }
  setenv("OPENSSL_CONF", conf.c_str(), 1);
  // Stands outside the try block, so the file is removed after Setup is gone, on the failing path
  // as well as the normal one.
  struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removeConf{conf};
  try {
    Setup run;
    setup = &run;
    // These must outlive rows, whose write operations capture them by reference.
    std::string csv1 = CsvFile(100, 1), csv100 = CsvFile(100, 100);
    const std::string s = "server, 20 ms away: ";
    std::vector<Row> rows = {
        {"rt.create_session", s + "`CreateSession` (`sslmode=disable`)", 5, CreateSession},
        {"rt.sql_select_1", s + "`SQLQuery(\"SELECT 1\")`", 1,
         [](std::uint16_t p) { return SqlQuery(p, u"SELECT 1", 1); }},
        {"rt.sql_100000_rows", s + "`SQLQuery` of 100,000 rows", 1,
         [](std::uint16_t p) {
           return SqlQuery(p, u"SELECT i FROM generate_series(1, 100000) i", 100000);
         }},
        {"rt.proc_query_1_first", s + "`ProcQuery` of 1 id, the session's first call", 2,
         [](std::uint16_t p) { return ProcQuery(p, 1, true); }},
        {"rt.proc_query_1", s + "`ProcQuery` of 1 id", 1,
         [](std::uint16_t p) { return ProcQuery(p, 1, false); }},
        {"rt.proc_query_10000", s + "`ProcQuery` of 10,000 ids", 1,
         [](std::uint16_t p) { return ProcQuery(p, kLookupIds, false); }},
        {"rt.period_100_first", s + "`ProcQueryPeriod` of 100 values, the session's first call", 2,
         [](std::uint16_t p) { return ProcQueryPeriod(p, 100, true); }},
        {"rt.period_100", s + "`ProcQueryPeriod` of 100 values", 1,
         [](std::uint16_t p) { return ProcQueryPeriod(p, 100, false); }},
        {"rt.period_100000", s + "`ProcQueryPeriod` of 100,000 values", 1,
         [](std::uint16_t p) { return ProcQueryPeriod(p, kRangeValues, false); }},
        {"rt.write_proc_1_first", s + "`WriteArch` by `WRITE_ARCH` of 1 row, the first call", 2,
         [](std::uint16_t p) { return WriteArch(p, 1, true, true); }},
        {"rt.write_proc_1", s + "`WriteArch` by `WRITE_ARCH` of 1 row", 2,
         [](std::uint16_t p) { return WriteArch(p, 1, true, false); }},
        {"rt.write_proc_100", s + "`WriteArch` by `WRITE_ARCH` of 100 rows", 2,
         [](std::uint16_t p) { return WriteArch(p, 100, true, false); }},
        {"rt.write_proc_100000", s + "`WriteArch` by `WRITE_ARCH` of 100,000 rows", 2,
         [](std::uint16_t p) { return WriteArch(p, 100000, true, false); }, 9},
        {"rt.write_rows_1_first", s + "`WriteArch` as new rows, 1 row, the first call", 2,
         [](std::uint16_t p) { return WriteArch(p, 1, false, true); }},
        {"rt.write_rows_1", s + "`WriteArch` as new rows, 1 row", 2,
         [](std::uint16_t p) { return WriteArch(p, 1, false, false); }},
        {"rt.write_rows_100", s + "`WriteArch` as new rows, 100 rows", 2,
         [](std::uint16_t p) { return WriteArch(p, 100, false, false); }},
        {"rt.write_rows_100000", s + "`WriteArch` as new rows, 100,000 rows", 2,
         [](std::uint16_t p) { return WriteArch(p, 100000, false, false); }, 9},
        {"rt.event_conn", s + "`EventConn`", 1, EventConn},
        {"rt.orvel_sql", s + "`orvel sql \"SELECT 1\"`, the whole command", 6,
         [](std::uint16_t p) {
           return Orvel(p, {"sql", "SELECT 1"});
         }},
        {"rt.orvel_write_1_id", s + "`orvel write` of 100 rows of 1 id, the whole command", 8,
         [&](std::uint16_t p) {
           return Orvel(p, {"write", csv1, "--table", "RT_WRITE"});
         }},
        {"rt.orvel_write_100_ids", s + "`orvel write` of 100 rows of 100 ids, the whole command", 8,
         [&](std::uint16_t p) {
           return Orvel(p, {"write", csv100, "--table", "RT_WRITE"});
         },
         3},
    };
    std::printf("%-28s %11s %11s %s\n", "operation", "direct", "20 ms away", "round trips");
    for (const Row& row : rows) {
      if (row.id.find(only) != std::string::npos) Measure(row, results);
    }
    // The goal is two trips above the plain session's: one for libpq asking the server whether it
    // accepts TLS, and one for the TLS 1.3 handshake.
    Row tls{"rt.create_session_tls",
            s + "`CreateSession` with TLS 1.3 (`sslmode=verify-full`), P-256 offered first", 7,
            CreateSession};
    if (const char* dir = std::getenv("ORVEL_PG_DIR");
        dir && tls.id.find(only) != std::string::npos) {
      Tls on(dir);
      // Set after the cluster has TLS and a certificate to verify. The sessions name no mode of
      // their own, so this is how the measured connections come to use it.
      setenv("PGSSLMODE", "verify-full", 1);
      setenv("PGSSLROOTCERT", on.RootCert().c_str(), 1);
      Measure(tls, results);
      // Back to plain connections before Setup's destructor runs: it opens a new one, which would
      // fail under verify-full once TLS is off again.
      setenv("PGSSLMODE", "disable", 1);
    } else if (!std::getenv("ORVEL_PG_DIR")) {
      std::printf("(no TLS row: it needs the throwaway cluster of scripts/pg_cluster.sh)\n");
    }
    std::filesystem::remove(csv1);
    std::filesystem::remove(csv100);
    // Cleared just before run is destroyed at the end of the block, so the pointer does not
    // outlive its object.
    setup = nullptr;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "round_trips_bench: %s\n", error.what());
    if (results) std::fclose(results);
    return 1;
  }
  if (results) std::fclose(results);
  // Zero means that everything ran, not that the goals were met: a missed goal shows only in the
  // printed row and the results file. A failed operation gives 1, and missing server settings give
  // 2.
  return 0;
}
