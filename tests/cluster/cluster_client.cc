// The client side of the cluster tests: writers that log the fate of every
// block they write, and durable subscribers that log every event they
// receive, both reconnecting by themselves after an abort, as a plant's
// hosts do when their server fails over. scripts/cluster/check.py compares
// the logs with what the surviving primary holds.
//
//   cluster_client write HOST PORT WRITER BLOCKS ROWS LOG [PAUSE_MS]
//     BLOCKS blocks of ROWS archive values each, keys of their own
//     (ID = WRITER, DT = 1600000000 + block * ROWS + row, VAL = block), one
//     WriteArch block each through WRITE_ARCH. LOG gets one line per block:
//     "BLOCK committed MS", "BLOCK failed MS" or "BLOCK unknown MS" (the
//     engine said the commit's outcome is unknown), MS the wall clock in
//     milliseconds since 1970 when the block ended. After a failed block the writer
//     reconnects (the next CreateSession finds the primary) and goes on with
//     the next block: a failed block is never written again. Stops early
//     when LOG.stop exists. PAUSE_MS (default 0) passes after each block.
//   cluster_client listen HOST PORT NAME LOG
//     a durable subscriber NAME of the event ARCH; LOG gets "ID DT" per event
//     in arrival order. Reconnects after an abort under the same name. Ends
//     when LOG.stop exists and no event arrived for two seconds.
//   cluster_client read HOST PORT LOG
//     a reader that asks, every 100 ms, for the newest value of each id
//     (SELECT ID, MAX(DT) ... GROUP BY ID) where HOST sends its reads (a
//     standby with "?standby"); LOG gets "ID DT STANDBY SERVER MS" per row
//     read (STANDBY 1 when the server was a standby, SERVER the last byte of
//     its IPv4 address, MS when the answer came) and "aborted MS" when its
//     session was aborted, after which it reconnects. Ends when LOG.stop
//     exists.
//   cluster_client throughput HOST PORT ROWS SECONDS
//     writes blocks of ROWS values (keys of their own, as a writer's) for
//     SECONDS and prints "ROWS_PER_SECOND BLOCKS" of the committed blocks.
//
// The user and password come from ORVELNET_TEST_USER and
// ORVELNET_TEST_PASSWORD; libpq's PGSSLMODE and PGSSLROOTCERT choose TLS.
// Every line is flushed at once, so a log survives the process being killed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/stand-ins/zelmde-engine/core/diagnostics.h"
#include "stand-ins/orvel-base/object_collector.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "tests/reliability/archive_events.h"
#include "tests/support/text.h"

namespace {

using test_support::Narrow;
using test_support::U;

constexpr std::int64_t kFirstDt = 1600000000;

struct Server {
  std::string host;
  std::int32_t port = 0;
};

// Opens a session, retrying with a pause for up to `patience`: during a
// failover there is no primary for some seconds.
std::unique_ptr<ORVELNetLib::ORVELNet> Connect(const Server& server,
                                               std::chrono::seconds patience) {
  const char* user = std::getenv("ORVELNET_TEST_USER");
  const char* password = std::getenv("ORVELNET_TEST_PASSWORD");
  if (user == nullptr || password == nullptr) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto client = std::make_unique<ORVELNetLib::ORVELNet>(8);
    client->Host = U(server.host);
    client->Port = server.port;
    client->UserName = U(user);
    client->UserPass = U(password);
    if (client->CreateSession()) return client;
    // A session the login opened stays open when a later step failed (an
    // event client needs the primary, which a failover may not have yet).
    client->CloseSession();
    if (std::chrono::steady_clock::now() > deadline) {
      std::cerr << "cluster_client: " << zelmde_engine::LastOpenFailure() << '\n';
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The test hosts share the machine's clock, so the logs of all of them line
// up with the moment a host was killed.
long long WallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool SaysOutcomeUnknown(const orvel_base::ObjectOutcome& outcome) {
  for (const orvel_base::ObjectError& error : outcome.errors) {
    if (Narrow(error.text).find("outcome of the commit is unknown") != std::string::npos) {
      return true;
    }
  }
  return false;
}

int Write(const Server& server, std::int32_t writer, int blocks, int rows,
          const std::string& log_path, int pause_ms) {
  std::ofstream log(log_path, std::ios::app);
  std::unique_ptr<ORVELNetLib::ORVELNet> client;
  std::unique_ptr<orvel_base::ObjectCollector> outcome;
  const std::filesystem::path stop = log_path + ".stop";
  for (int block = 0; block < blocks && !std::filesystem::exists(stop); ++block) {
    if (!client) {
      client = Connect(server, std::chrono::seconds(120));
      if (!client) {
        std::cerr << "cluster_client: no session within 120 s\n";
        return 3;
      }
      outcome = std::make_unique<orvel_base::ObjectCollector>(client->ObjId);
    }
    ORVELNetLib::DataTable table(u"ARCH");
    table.Columns().Add(u"ID", ORVELNetLib::CellType::Int32);
    table.Columns().Add(u"DT", ORVELNetLib::CellType::DateTime);
    table.Columns().Add(u"VAL", ORVELNetLib::CellType::Double);
    for (int r = 0; r < rows; ++r) {
      ORVELNetLib::DataRow row = table.NewRow();
      row.Set(0, writer);
      row.Set(1, client->UnixTimeToDateTime(kFirstDt + std::int64_t{block} * rows + r));
      row.Set(2, static_cast<double>(block));
    }
    outcome->Take();
    client->WriteArch(table, true, u"WRITE_ARCH");
    orvel_base::ObjectOutcome ended = outcome->Take();
    const char* fate = "failed";
    if (ended.lastBlockCommitted == true) {
      fate = "committed";
    } else if (SaysOutcomeUnknown(ended)) {
      fate = "unknown";
    }
    log << block << ' ' << fate << ' ' << WallMilliseconds() << std::endl;
    if (ended.lastBlockCommitted != true) {
      outcome.reset();
      client->CloseSession();
      client.reset();
    }
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  if (client) client->CloseSession();
  return 0;
}

// Writes each whole archive event to the log as it completes and notices
// aborts of the session it watches.
class EventLogger : public orvel_base::Listener {
 public:
  explicit EventLogger(const std::string& path) : log_(path, std::ios::app) {}

  void Watch(std::uint64_t sesid) {
    sesid_ = sesid;
    aborted_ = false;
  }
  bool Aborted() const { return aborted_; }
  std::chrono::steady_clock::time_point LastEvent() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

  void OnCliEvent(const ORVELBase::EventCliEvn& evn) override {
    std::lock_guard lock(mutex_);
    if (evn.FldCurrent == 0) partial_ = reliability::ArchiveKey{};
    if (evn.NameField == u"ID") partial_.id = evn.FldValue.vInt;
    if (evn.NameField == u"DT") partial_.dt = evn.FldValue.vLong;
    if (evn.FldCurrent == evn.FldCount - 1) {
      log_ << partial_.id << ' ' << partial_.dt << std::endl;
      last_ = std::chrono::steady_clock::now();
    }
  }
  void OnSessionAbort(std::uint64_t sesid) override {
    if (sesid == sesid_) aborted_ = true;
  }

 private:
  mutable std::mutex mutex_;
  std::ofstream log_;
  reliability::ArchiveKey partial_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> sesid_{0};
  std::atomic<bool> aborted_{false};
};

int Listen(const Server& server, const std::string& name, const std::string& log_path) {
  auto logger = std::make_shared<EventLogger>(log_path);
  orvel_base::Subscription subscription = orvel_base::Listen(logger);
  const std::filesystem::path stop = log_path + ".stop";
  const std::u16string parameters = U("SUBSCRIBER=" + name);
  for (;;) {
    auto client = Connect(server, std::chrono::seconds(120));
    if (!client) {
      std::cerr << "cluster_client: no session within 120 s\n";
      return 3;
    }
    logger->Watch(client->SessId);
    client->EventConn(u"ARCH", parameters);
    std::cout << "listening" << std::endl;
    while (!logger->Aborted()) {
      if (std::filesystem::exists(stop) &&
          std::chrono::steady_clock::now() - logger->LastEvent() > std::chrono::seconds(2)) {
        client->CloseSession();
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    client->CloseSession();
  }
}

int Throughput(const Server& server, int rows, int seconds) {
  auto client = Connect(server, std::chrono::seconds(30));
  if (!client) {
    std::cerr << "cluster_client: no session\n";
    return 3;
  }
  orvel_base::ObjectCollector outcome(client->ObjId);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  long long committed = 0, blocks = 0;
  for (int block = 0; std::chrono::steady_clock::now() < end; ++block) {
    ORVELNetLib::DataTable table(u"ARCH");
    table.Columns().Add(u"ID", ORVELNetLib::CellType::Int32);
    table.Columns().Add(u"DT", ORVELNetLib::CellType::DateTime);
    table.Columns().Add(u"VAL", ORVELNetLib::CellType::Double);
    table.Reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      ORVELNetLib::DataRow row = table.NewRow();
      row.Set(0, 7);
      row.Set(1, client->UnixTimeToDateTime(kFirstDt + std::int64_t{block} * rows + r));
      row.Set(2, static_cast<double>(r));
    }
    outcome.Take();
    client->WriteArch(table, true, u"WRITE_ARCH");
    if (outcome.Take().lastBlockCommitted != true) {
      std::cerr << "cluster_client: a block failed\n";
      return 1;
    }
    committed += rows;
    ++blocks;
  }
  const double spent =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << static_cast<long long>(committed / spent) << ' ' << blocks << std::endl;
  client->CloseSession();
  return 0;
}

// Notices aborts of the session it watches.
class AbortWatcher : public orvel_base::Listener {
 public:
  void Watch(std::uint64_t sesid) {
    sesid_ = sesid;
    aborted_ = false;
  }
  bool Aborted() const { return aborted_; }
  void OnSessionAbort(std::uint64_t sesid) override {
    if (sesid == sesid_) aborted_ = true;
  }

 private:
  std::atomic<std::uint64_t> sesid_{0};
  std::atomic<bool> aborted_{false};
};

int Read(const Server& server, const std::string& log_path) {
  auto watcher = std::make_shared<AbortWatcher>();
  orvel_base::Subscription subscription = orvel_base::Listen(watcher);
  std::ofstream log(log_path, std::ios::app);
  const std::filesystem::path stop = log_path + ".stop";
  while (!std::filesystem::exists(stop)) {
    auto client = Connect(server, std::chrono::seconds(120));
    if (!client) {
      std::cerr << "cluster_client: no session within 120 s\n";
      return 3;
    }
    watcher->Watch(client->SessId);
    while (!watcher->Aborted() && !std::filesystem::exists(stop)) {
      ORVELNetLib::DataTable newest = client->SQLQuery(
          u"SELECT ID, MAX(DT) AS DT, CASE WHEN pg_is_in_recovery() THEN 1 ELSE 0 END AS S, "
          u"CAST((inet_server_addr() - '0.0.0.0'::inet) % 256 AS INTEGER) AS H "
          u"FROM ARCH GROUP BY ID",
          u"NEWEST");
      const long long answered = WallMilliseconds();
      for (std::size_t r = 0; r < newest.Rows().Count(); ++r) {
        ORVELNetLib::DataRow row = newest.Rows()[r];
        log << row.Get<std::int32_t>(0) << ' '
            << client->DateTimeToUnixTime(row.Get<ORVELNetLib::DateTime>(1)) << ' '
            << row.Get<std::int32_t>(2) << ' ' << row.Get<std::int32_t>(3) << ' ' << answered
            << '\n';
      }
      log.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (watcher->Aborted()) log << "aborted " << WallMilliseconds() << std::endl;
    client->CloseSession();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3) {
    Server server{args[1], static_cast<std::int32_t>(std::strtol(args[2].c_str(), nullptr, 10))};
    if ((args.size() == 7 || args.size() == 8) && args[0] == "write") {
      return Write(server, std::atoi(args[3].c_str()), std::atoi(args[4].c_str()),
                   std::atoi(args[5].c_str()), args[6],
                   args.size() == 8 ? std::atoi(args[7].c_str()) : 0);
    }
    if (args.size() == 5 && args[0] == "listen") return Listen(server, args[3], args[4]);
    if (args.size() == 4 && args[0] == "read") return Read(server, args[3]);
    if (args.size() == 5 && args[0] == "throughput") {
      return Throughput(server, std::atoi(args[3].c_str()), std::atoi(args[4].c_str()));
    }
  }
  std::cerr << "usage: cluster_client write HOST PORT WRITER BLOCKS ROWS LOG [PAUSE_MS]\n"
               "       cluster_client listen HOST PORT NAME LOG\n"
               "       cluster_client read HOST PORT LOG\n"
               "       cluster_client throughput HOST PORT ROWS SECONDS\n";
  return 2;
}
