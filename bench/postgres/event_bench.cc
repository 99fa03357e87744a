// Events as hosts see them: the time from a writer's commit to its event in
// a subscriber of another process, and whether one durable subscriber keeps
// up with one writer.
//
// Latency: a writer process (this program again, started with
// ORVEL_EVENT_BENCH_WRITER set) writes one value at a time and sends
// through a pipe the times of CLOCK_MONOTONIC, which both processes share,
// at which its write began and returned; this process takes the same clock
// when the event arrives and only then lets the writer go on, so one event
// is in flight at a time. The engine's side is WriteArch of one value
// through the library to a subscriber's handler; the baseline is raw libpq:
// one exchange of BEGIN, an upsert, NOTIFY and COMMIT to a LISTENing
// connection, measured the same way. Each side reports the median and the
// 99th percentile over kLatencyEvents events in microseconds: from the
// write's beginning (median_us, p99_us: the event's whole way, its commit
// included; the goals) and from its return (after_return_...; below 0 the
// event arrived before the writer had its answer).
//
// Pace: the time one durable subscriber takes to deliver what one writer
// wrote (evented WRITE_ARCH blocks), against the time the writer took to
// write it; at most 1.0 means the subscriber keeps up. On the server and on
// the local engine.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/zelmde-engine/postgres/admin.h"
#include "tests/support/temp_database.h"

extern char** environ;

namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
namespace pg = zelmde_engine::postgres;

constexpr int kLatencyEvents = 1000;
constexpr int kPaceBlocks = 10;
constexpr int kPaceRows = 5000;  // per block; 50,000 events, within the local log's keep
constexpr std::int64_t kStart = 1'600'000'000;
constexpr char kWriterVariable[] = "ORVEL_EVENT_BENCH_WRITER";

std::int64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n <= 0) throw std::runtime_error("the other process went away");
    p += n;
    size -= std::size_t(n);
  }
}
void WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) throw std::runtime_error("the other process went away");
    p += n;
    size -= std::size_t(n);
  }
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string("no ") + name);
  return value;
}

struct PgClose {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, PgClose>;

Conn Open(const std::string& database, const std::string& user, const std::string& password) {
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  std::string port = Environment("ORVEL_PG_PORT"), host = Environment("ORVEL_PG_HOST");
  const char* values[] = {host.c_str(), port.c_str(),     database.c_str(),
                          user.c_str(), password.c_str(), nullptr};
  Conn conn(PQconnectdbParams(keys, values, 0));
  if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
  return conn;
}

void Exec(PGconn* conn, const std::string& sql) {
  PGresult* result = PQexec(conn, sql.c_str());
  auto status = PQresultStatus(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(PQerrorMessage(conn));
  }
}

std::unique_ptr<ORVELNetLib::ORVELNet> Session(const std::string& host, int port,
                                               const std::string& user,
                                               const std::string& password) {
  auto utf8 = ORVELNetLib::CodePage::Named("UTF-8");
  auto client = std::make_unique<ORVELNetLib::ORVELNet>(4);
  client->Host = utf8.Decode(host);
  client->Port = port;
  client->UserName = utf8.Decode(user);
  client->UserPass = utf8.Decode(password);
  if (!client->CreateSession()) throw std::runtime_error("no session for " + user);
  return client;
}

DataTable Values(ORVELNetLib::ORVELNet& client, int rows, int block) {
  DataTable table(u"ARCH");
  table.Columns().Add(u"ID", CellType::Int32);
  table.Columns().Add(u"DT", CellType::DateTime);
  table.Columns().Add(u"VAL", CellType::Double);
  table.Reserve(std::size_t(rows));
  for (int i = 0; i < rows; ++i) {
    auto row = table.NewRow();
    row.Set(0, std::int32_t(i % 100 + 1));
    row.Set(1, client.UnixTimeToDateTime(kStart + std::int64_t(block) * rows + i));
    row.Set(2, double(i));
  }
  return table;
}

// ---- The server's database, made once --------------------------------------------

class Server {
 public:
  static Server& Get() {
    static Server server;
    return server;
  }
  const std::string& database() const { return login_.address.database; }
  std::string host() const { return login_.address.host + "/" + login_.address.database; }
  int port() const { return int(login_.address.port); }
  std::string writer() const { return database() + "_w"; }
  std::string reader() const { return database() + "_r"; }
  static constexpr const char* kPassword = "bench-pw";

 private:
  Server() {
    login_.address.host = Environment("ORVEL_PG_HOST");
    login_.address.port = std::uint32_t(std::stoul(Environment("ORVEL_PG_PORT")));
    login_.address.database = "orvel_event_bench_" + std::to_string(getpid());
    login_.user = Environment("ORVEL_PG_USER");
    login_.password = Environment("ORVEL_PG_PASSWORD");
    pg::CreateServerDatabase(login_, database() + "_a", kPassword);
    pg::AddServerUser(login_, writer(), kPassword, zelmde_engine::Role::Writer);
    pg::AddServerUser(login_, reader(), kPassword, zelmde_engine::Role::Reader);
    pg::CreateServerArchiveTable(login_, "bench_raw", false);
    // Every login here is the benchmark's own: events ride in notifications.
    pg::SetServerEventsInNotify(login_, true);
  }
  pg::ServerLogin login_;
};

// ---- The writer process -------------------------------------------------------------

// Waits for a byte on `go` (0: stop), writes one value, sends the time its
// write returned on `stamps`.
int WriterMain(const std::string& mode) {
  const int go = 3, stamps = 4;
  const std::string database = Environment("ORVEL_EVENT_BENCH_DATABASE");
  const std::string user = database + "_w";
  std::unique_ptr<ORVELNetLib::ORVELNet> client;
  Conn raw;
  if (mode == "engine") {
    client = Session(Environment("ORVEL_PG_HOST") + "/" + database,
                     std::stoi(Environment("ORVEL_PG_PORT")), user, Server::kPassword);
  } else {
    raw = Open(database, user, Server::kPassword);
  }
  DataTable one = client ? Values(*client, 1, 0) : DataTable(u"ARCH");
  for (double value = 1;; value += 1) {
    char command = 0;
    ReadAll(go, &command, 1);
    if (command == 0) break;
    std::int64_t began = MonotonicNanos();
    if (client) {
      one.Rows()[0].Set(2, value);
      client->WriteArch(one, true, u"WRITE_ARCH");
    } else {
      Exec(raw.get(),
           "BEGIN; INSERT INTO bench_raw (id, dt, val) VALUES (1, to_timestamp(1600000000), " +
               std::to_string(value) +
               ") ON CONFLICT (id, dt) DO UPDATE SET val = EXCLUDED.val; NOTIFY bench_channel; "
               "COMMIT");
    }
    std::int64_t stamp[2] = {began, MonotonicNanos()};
    WriteAll(stamps, stamp, sizeof stamp);
  }
  if (client) client->CloseSession();
  return 0;
}

// A writer process of `mode` with its two pipes.
class Writer {
 public:
  explicit Writer(const char* mode) {
    int go[2], stamps[2];
    if (pipe(go) != 0 || pipe(stamps) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, go[0], 3);
    posix_spawn_file_actions_adddup2(&actions, stamps[1], 4);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kWriterVariable) + "=" + mode);
    env.push_back("ORVEL_EVENT_BENCH_DATABASE=" + Server::Get().database());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    if (posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("cannot start the writer");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(go[0]);
    close(stamps[1]);
    go_ = go[1];
    stamps_ = stamps[0];
  }
  ~Writer() {
    char stop = 0;
    (void)write(go_, &stop, 1);
    close(go_);
    close(stamps_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  void Go() {
    char one = 1;
    WriteAll(go_, &one, 1);
  }
  // When the write began and when it returned.
  std::pair<std::int64_t, std::int64_t> Stamps() {
    std::int64_t stamp[2] = {0, 0};
    ReadAll(stamps_, stamp, sizeof stamp);
    return {stamp[0], stamp[1]};
  }

 private:
  pid_t pid_ = 0;
  int go_ = -1, stamps_ = -1;
};

// Microseconds from the writes' beginnings and from their returns to the
// arrivals.
struct Latencies {
  std::vector<double> fromStart, fromReturn;
  void Add(std::int64_t arrived, std::pair<std::int64_t, std::int64_t> stamps) {
    fromStart.push_back(double(arrived - stamps.first) / 1000.0);
    fromReturn.push_back(double(arrived - stamps.second) / 1000.0);
  }
};

void Report(benchmark::State& state, Latencies latencies) {
  auto& start = latencies.fromStart;
  auto& back = latencies.fromReturn;
  std::sort(start.begin(), start.end());
  std::sort(back.begin(), back.end());
  state.counters["median_us"] = start[start.size() / 2];
  state.counters["p99_us"] = start[start.size() * 99 / 100];
  state.counters["after_return_median_us"] = back[back.size() / 2];
  state.counters["after_return_p99_us"] = back[back.size() * 99 / 100];
}

// Takes the monotonic clock when an event's last field arrives.
class Arrivals : public orvel_base::Listener {
 public:
  void OnCliEvent(const ORVELBase::EventCliEvn& e) override {
    if (e.FldCurrent != e.FldCount - 1) return;
    std::int64_t now = MonotonicNanos();
    std::lock_guard lock(mutex_);
    times_.push_back(now);
    changed_.notify_all();
  }
  // The arrival of event `index` (from 0), waiting for it up to 10 s.
  std::int64_t At(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return times_.size() > index; })) {
      throw std::runtime_error("an event did not arrive");
    }
    return times_[index];
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return times_.size();
  }
  void WaitFor(std::size_t count) { At(count - 1); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> times_;
};

void BM_EventLatency_Engine(benchmark::State& state) {
  Server& server = Server::Get();
  for (auto _ : state) {
    auto arrivals = std::make_shared<Arrivals>();
    auto subscription = orvel_base::Listen(arrivals);
    auto subscriber = Session(server.host(), server.port(), server.reader(), Server::kPassword);
    subscriber->EventConn(u"ARCH", u"");
    Writer writer("engine");
    Latencies latencies;
    for (int i = 0; i < kLatencyEvents; ++i) {
      writer.Go();
      std::int64_t arrived = arrivals->At(std::size_t(i));
      latencies.Add(arrived, writer.Stamps());
    }
    subscriber->CloseSession();
    Report(state, std::move(latencies));
  }
}

void BM_EventLatency_RawNotify(benchmark::State& state) {
  Server& server = Server::Get();
  for (auto _ : state) {
    Conn listener = Open(server.database(), server.reader(), Server::kPassword);
    Exec(listener.get(), "LISTEN bench_channel");
    Writer writer("raw");
    Latencies latencies;
    for (int i = 0; i < kLatencyEvents; ++i) {
      writer.Go();
      PGnotify* note = nullptr;
      while (!(note = PQnotifies(listener.get()))) {
        pollfd fd{PQsocket(listener.get()), POLLIN, 0};
        if (poll(&fd, 1, 10000) <= 0) throw std::runtime_error("no notification");
        PQconsumeInput(listener.get());
      }
      std::int64_t arrived = MonotonicNanos();
      PQfreemem(note);
      latencies.Add(arrived, writer.Stamps());
    }
    Report(state, std::move(latencies));
  }
}

// ---- Pace ------------------------------------------------------------------------------

// Where the pace is measured: the server, or a local database file.
struct Store {
  std::string host;
  int port = 0;
  std::string writer, reader, password;
};

Store ServerStore() {
  Server& server = Server::Get();
  return {server.host(), server.port(), server.writer(), server.reader(), Server::kPassword};
}

Store LocalStore() {
  static test_support::TempDatabase database(test_support::TempDatabase::Passwords::Plain(),
                                             "orvelnet-event-bench");
  return {database.File().string(), 0, "writer", "reader", ""};
}

int blocksWritten = 0;

// Writes kPaceBlocks evented blocks; their time.
double WriteBlocks(const Store& store) {
  auto writer = Session(store.host, store.port, store.writer,
                        store.password.empty() ? "writer-pw" : store.password);
  std::vector<DataTable> blocks;
  for (int b = 0; b < kPaceBlocks; ++b)
    blocks.push_back(Values(*writer, kPaceRows, ++blocksWritten));
  auto started = std::chrono::steady_clock::now();
  for (const DataTable& block : blocks) writer->WriteArch(block, true, u"WRITE_ARCH");
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  writer->CloseSession();
  return seconds;
}

void Write(benchmark::State& state, const Store& store) {
  for (auto _ : state) state.SetIterationTime(WriteBlocks(store));
}

// A durable subscriber that was away while the blocks were written catches
// up: the time from its subscription to its last event.
void Deliver(benchmark::State& state, const Store& store) {
  static int subscribers = 0;
  const std::string reader = store.password.empty() ? "reader-pw" : store.password;
  for (auto _ : state) {
    const std::u16string name = u"SUBSCRIBER=pace" + ORVELNetLib::CodePage::Named("UTF-8").Decode(
                                                         std::to_string(++subscribers));
    {
      auto first = Session(store.host, store.port, store.reader, reader);
      first->EventConn(u"ARCH", name);
      first->CloseSession();
    }
    WriteBlocks(store);
    auto arrivals = std::make_shared<Arrivals>();
    auto subscription = orvel_base::Listen(arrivals);
    auto started = std::chrono::steady_clock::now();
    auto subscriber = Session(store.host, store.port, store.reader, reader);
    subscriber->EventConn(u"ARCH", name);
    arrivals->WaitFor(std::size_t(kPaceBlocks) * kPaceRows);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    subscriber->CloseSession();
  }
}

void BM_Pace_ServerWriter(benchmark::State& state) { Write(state, ServerStore()); }
void BM_Pace_ServerSubscriber(benchmark::State& state) { Deliver(state, ServerStore()); }
void BM_Pace_LocalWriter(benchmark::State& state) { Write(state, LocalStore()); }
void BM_Pace_LocalSubscriber(benchmark::State& state) { Deliver(state, LocalStore()); }

BENCHMARK(BM_EventLatency_RawNotify)->Iterations(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EventLatency_Engine)->Iterations(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Pace_ServerWriter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Pace_ServerSubscriber)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Pace_LocalWriter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Pace_LocalSubscriber)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* mode = std::getenv(kWriterVariable)) {
    try {
      return WriterMain(mode);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "event_bench writer: %s\n", error.what());
      return 1;
    }
  }
  if (!std::getenv("ORVEL_PG_HOST") || !std::getenv("ORVEL_PG_PORT") ||
      !std::getenv("ORVEL_PG_USER") || !std::getenv("ORVEL_PG_PASSWORD")) {
    std::fprintf(stderr,
                 "event_bench needs a PostgreSQL server: ORVEL_PG_HOST, ORVEL_PG_PORT, "
                 "ORVEL_PG_USER, ORVEL_PG_PASSWORD (scripts/pg_cluster.sh run %s)\n",
                 argv[0]);
    return 2;
  }
  const std::string latency =
      "server: an event from the start of its write to a subscriber in another process (events "
      "in notifications), over 1,000 events, ";
  const std::string afterReturn =
      "server: an event from its write's return to a subscriber in another process, ";
  const std::string pace = "one durable subscriber catching up on 50,000 evented values ";
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {
          {"server.event_latency_median", latency + "median",
           "raw `LISTEN`/`NOTIFY` between two processes (upsert and `NOTIFY` in one exchange)",
           "BM_EventLatency_Engine", "BM_EventLatency_RawNotify", 2.0, "median_us"},
          {"server.event_latency_p99", latency + "99th percentile",
           "raw `LISTEN`/`NOTIFY` between two processes, the same way", "BM_EventLatency_Engine",
           "BM_EventLatency_RawNotify", 3.0, "p99_us"},
          {"server.event_after_return_median", afterReturn + "median (below 0: before it)",
           "raw `LISTEN`/`NOTIFY`, the same way", "BM_EventLatency_Engine",
           "BM_EventLatency_RawNotify", std::nullopt, "after_return_median_us"},
          {"server.event_after_return_p99", afterReturn + "99th percentile",
           "raw `LISTEN`/`NOTIFY`, the same way", "BM_EventLatency_Engine",
           "BM_EventLatency_RawNotify", std::nullopt, "after_return_p99_us"},
          {"server.event_pace", "server: " + pace + "(time; at most 1.0 keeps up)",
           "one writer writing them by `WRITE_ARCH` in 10 blocks", "BM_Pace_ServerSubscriber",
           "BM_Pace_ServerWriter", 1.0},
          {"local.event_pace", "local engine: " + pace + "(time; at most 1.0 keeps up)",
           "one writer writing them by `WRITE_ARCH` in 10 blocks", "BM_Pace_LocalSubscriber",
           "BM_Pace_LocalWriter", 1.0},
      },
      {.repetitions = 3, .clock = orvelnet_bench::Clock::Real});
}
