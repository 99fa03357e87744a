// Many client objects on many threads against one local database for a
// bounded time (ORVELNET_LOAD_SECONDS, default 10): writers post archive
// blocks in both WriteArch forms (some of them made to fail, so that they
// roll back), readers read the archive back by SQL and both archive
// procedures and read calculation texts, while subscribers in this process
// and in a second one receive the archive events.
//
// Checks: every committed row reads back (also while the load runs: a row
// committed before a read began is in its answer), no row of a rolled-back
// block is ever seen, the file holds exactly the committed rows, and every
// subscriber received every committed event exactly once, each writer's in
// its commit order, all subscribers in the same order.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "tests/reliability/archive_events.h"
#include "tests/reliability/helper_program.h"
#include "tests/support/temp_database.h"
#include "tests/support/text.h"

namespace reliability {
namespace {

using test_support::TempDatabase;
using test_support::U;

using namespace std::chrono_literals;
using ORVELNetLib::DataTable;
using ORVELNetLib::ORVELNet;

constexpr int kWriters = 4;
constexpr int kReaders = 3;
constexpr int kLocalSubscribers = 2;
constexpr int kRemoteSubscribers = 2;
constexpr int kCalcTexts = 8;
constexpr std::int32_t kSentinelId = 999;
// Writer w writes ID 1000 + w at DT kFirstSecond + w * kSecondsPerWriter + n.
constexpr std::int32_t kFirstId = 1000;
constexpr std::int64_t kFirstSecond = 1'600'000'000;
constexpr std::int64_t kSecondsPerWriter = 10'000'000;

int LoadSeconds() {
  const char* text = std::getenv("ORVELNET_LOAD_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 10;
  return seconds > 0 ? seconds : 10;
}

double ValueOf(std::int64_t dt) { return static_cast<double>(dt % 100000) * 0.5; }

// The block ends the engine reports, per database client object.
class BlockEnds : public orvel_base::Listener {
 public:
  void OnBlockEnd(std::uint64_t objid, bool isCommit) override {
    std::lock_guard lock(mutex_);
    ends_[objid].push_back(isCommit);
    arrived_.notify_all();
  }
  void OnError(std::uint64_t, std::int32_t, const std::u16string&) override { ++errors; }

  // The next block end of `objid`; nullopt when none came in time.
  std::optional<bool> Take(std::uint64_t objid, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return !ends_[objid].empty(); })) {
      return std::nullopt;
    }
    const bool committed = ends_[objid].front();
    ends_[objid].erase(ends_[objid].begin());
    return committed;
  }

  std::atomic<int> errors{0};

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::uint64_t, std::vector<bool>> ends_;
};

// What one writer has committed and rolled back, in order.
struct WriterLog {
  mutable std::mutex mutex;
  std::vector<ArchiveKey> committed;
  std::set<std::int64_t> rolledBack;  // DTs

  void Snapshot(std::vector<ArchiveKey>& committedOut,
                std::set<std::int64_t>& rolledBackOut) const {
    std::lock_guard lock(mutex);
    committedOut = committed;
    rolledBackOut = rolledBack;
  }
};

struct Figures {
  std::atomic<int> blocksCommitted{0};
  std::atomic<int> blocksRolledBack{0};
  std::atomic<int> unexpectedRollbacks{0};
  std::atomic<long> reads{0};
};

DataTable ArchiveBlock(const ORVELNet& client, std::int32_t id,
                       const std::vector<std::int64_t>& dts, bool failing) {
  DataTable table(u"ARCH");
  table.Columns().Add(u"ID", ORVELNetLib::CellType::Int32);
  table.Columns().Add(u"DT", ORVELNetLib::CellType::DateTime);
  table.Columns().Add(u"VAL", ORVELNetLib::CellType::Double);
  // A column the archive does not have: the whole block must roll back.
  if (failing) table.Columns().Add(u"NO_SUCH_COLUMN", ORVELNetLib::CellType::Int32);
  for (std::int64_t dt : dts) {
    ORVELNetLib::DataRow row = table.NewRow();
    row.Set(0, id);
    row.Set(1, client.UnixTimeToDateTime(dt));
    row.Set(2, ValueOf(dt));
    if (failing) row.Set(3, std::int32_t{1});
  }
  return table;
}

void RunWriter(const TempDatabase& database, BlockEnds& ends, int w, WriterLog& log,
               Figures& figures, std::chrono::steady_clock::time_point deadline) {
  auto client = database.Connect("writer");
  ASSERT_TRUE(client);
  const std::int32_t id = kFirstId + w;
  std::int64_t next = kFirstSecond + w * kSecondsPerWriter;
  for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
    const bool failing = n % 7 == 3;
    std::vector<std::int64_t> dts(static_cast<std::size_t>(1 + n % 16));
    for (std::int64_t& dt : dts) dt = next++;
    const DataTable table = ArchiveBlock(*client, id, dts, failing);
    // The failing blocks go as new rows, where a column is checked against
    // the table; the others alternate between the two forms.
    if (!failing && n % 2 == 0) {
      client->WriteArch(table, true, u"WRITE_ARCH");
    } else {
      client->WriteArch(table, false, u"");
    }
    const std::optional<bool> committed = ends.Take(client->ObjId, 30s);
    ASSERT_TRUE(committed) << "no block end for writer " << w;
    std::lock_guard lock(log.mutex);
    if (*committed) {
      EXPECT_FALSE(failing) << "a block with an unknown column committed";
      for (std::int64_t dt : dts) log.committed.push_back({id, dt});
      ++figures.blocksCommitted;
    } else {
      log.rolledBack.insert(dts.begin(), dts.end());
      ++figures.blocksRolledBack;
      if (!failing) ++figures.unexpectedRollbacks;
    }
  }
  client->CloseSession();
}

// Reads one writer's archive back in every way a host can, and checks the
// answers against what that writer had committed when the read began.
void ReadBack(ORVELNet& client, const WriterLog& log, std::int32_t id, std::int64_t first) {
  std::vector<ArchiveKey> committed;
  std::set<std::int64_t> rolledBack;
  log.Snapshot(committed, rolledBack);

  const DataTable range = client.ProcQueryPeriod(
      id, client.UnixTimeToDateTime(first),
      client.UnixTimeToDateTime(first + kSecondsPerWriter - 1), u"ARCH", 100'000'000);
  ASSERT_GE(range.Rows().Count(), committed.size());
  std::set<std::int64_t> seen;
  std::int64_t previous = 0;
  for (std::size_t r = 0; r < range.Rows().Count(); ++r) {
    const ORVELNetLib::DataRow row = range.Rows()[r];
    const std::int64_t dt = client.DateTimeToUnixTime(row.Get<ORVELNetLib::DateTime>(u"DT"));
    ASSERT_EQ(row.Get<std::int32_t>(u"ID"), id);
    ASSERT_GT(dt, previous) << "READ_ARCH_RANGE out of time order";
    previous = dt;
    ASSERT_EQ(rolledBack.count(dt), 0u) << "a rolled-back row read back at " << dt;
    ASSERT_EQ(row.Get<double>(u"VAL"), ValueOf(dt));
    seen.insert(dt);
  }
  for (const ArchiveKey& key : committed) {
    ASSERT_EQ(seen.count(key.dt), 1u) << "committed row " << key.dt << " missing";
  }

  if (!committed.empty()) {
    // The latest value at or before the last committed moment is that one.
    const std::int32_t ids[] = {id};
    const DataTable at = client.ProcQuery(ids, committed.back().dt, u"ARCH");
    ASSERT_EQ(at.Rows().Count(), 1u);
    EXPECT_EQ(client.DateTimeToUnixTime(at.Rows()[0].Get<ORVELNetLib::DateTime>(u"DT")),
              committed.back().dt);
  }

  const DataTable count =
      client.SQLQuery(u"SELECT COUNT(*) AS N FROM ARCH WHERE ID = " + U(std::to_string(id)), u"N");
  ASSERT_EQ(count.Rows().Count(), 1u);
  EXPECT_GE(count.Rows()[0].Get<std::int64_t>(0), static_cast<std::int64_t>(committed.size()));
}

void RunReader(const TempDatabase& database, int r, const std::vector<WriterLog>& logs,
               Figures& figures, const std::atomic<bool>& writing) {
  auto client = database.Connect("reader");
  ASSERT_TRUE(client);
  for (int n = r; writing.load(); ++n) {
    const int w = n % kWriters;
    ReadBack(*client, logs[static_cast<std::size_t>(w)], kFirstId + w,
             kFirstSecond + w * kSecondsPerWriter);
    if (::testing::Test::HasFatalFailure()) return;
    const int calc = n % kCalcTexts;
    EXPECT_EQ(client->CreateData(calc), U("calc text " + std::to_string(calc)));
    ++figures.reads;
  }
  client->CloseSession();
}

std::vector<std::vector<ArchiveKey>> ReadRemote(const std::string& file) {
  std::vector<std::vector<ArchiveKey>> lists(kRemoteSubscribers);
  std::ifstream in(file);
  std::size_t subscriber;
  ArchiveKey key;
  while (in >> subscriber >> key.id >> key.dt) {
    if (subscriber < lists.size()) lists[subscriber].push_back(key);
  }
  return lists;
}

TEST(LoadTest, EveryCommittedRowAndEventArrivesOnceUnderLoad) {
  TempDatabase database{TempDatabase::Passwords::Unique()};
  for (int i = 0; i < kCalcTexts; ++i) {
    zelmde_engine::PutCalcText(database.File(), i, "calc text " + std::to_string(i));
  }
  auto ends = std::make_shared<BlockEnds>();
  auto events = std::make_shared<ArchiveEventCollector>();
  orvel_base::Subscription endsSubscription = orvel_base::Listen(ends);
  orvel_base::Subscription eventsSubscription = orvel_base::Listen(events);
  const int seconds = LoadSeconds();

  // Subscribers first: a subscription starts at the end of the event log.
  std::vector<std::unique_ptr<ORVELNet>> subscribers;
  for (int i = 0; i < kLocalSubscribers; ++i) {
    subscribers.push_back(database.Connect("reader"));
    ASSERT_TRUE(subscribers.back());
    subscribers.back()->EventConn(u"ARCH", u"");
  }
  const std::string remoteFile = (database.Folder() / "remote-events.txt").string();
  test_support::RunningProcess remote(
      HelperProgram(),
      HelperOptions(
          {"subscribe", database.File().string(), "ARCH", std::to_string(kRemoteSubscribers),
           std::to_string(kSentinelId), std::to_string(seconds + 120), remoteFile},
          {{"ORVELNET_TEST_USER", "reader"},
           {"ORVELNET_TEST_PASSWORD", database.Password("reader")}}));
  ASSERT_TRUE(remote.WaitForLine("ready", 60s));

  std::vector<WriterLog> logs(kWriters);
  Figures figures;
  std::atomic<bool> writing{true};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back(RunWriter, std::cref(database), std::ref(*ends), w,
                         std::ref(logs[static_cast<std::size_t>(w)]), std::ref(figures), deadline);
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back(RunReader, std::cref(database), r, std::cref(logs), std::ref(figures),
                         std::cref(writing));
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  for (std::thread& reader : readers) reader.join();
  ASSERT_FALSE(HasFailure());

  // The last event: once a subscriber has it, it has had every earlier one.
  {
    auto client = database.Connect("writer");
    ASSERT_TRUE(client);
    const DataTable sentinel = ArchiveBlock(*client, kSentinelId, {kFirstSecond}, false);
    client->WriteArch(sentinel, true, u"WRITE_ARCH");
    ASSERT_EQ(ends->Take(client->ObjId, 30s), std::optional<bool>(true));
    client->CloseSession();
  }
  std::vector<ArchiveKey> expected;
  for (const WriterLog& log : logs) {
    expected.insert(expected.end(), log.committed.begin(), log.committed.end());
  }
  expected.push_back({kSentinelId, kFirstSecond});
  ASSERT_GT(figures.blocksCommitted.load(), 0);

  std::vector<std::vector<ArchiveKey>> received;
  for (const auto& subscriber : subscribers) {
    EXPECT_TRUE(events->WaitForId(subscriber->ObjEvn, kSentinelId, 120s));
    received.push_back(events->Received(subscriber->ObjEvn));
  }
  ASSERT_TRUE(remote.WaitForLine("done", 180s));
  EXPECT_EQ(remote.Wait(60s).exitStatus, 0);
  for (auto& list : ReadRemote(remoteFile)) received.push_back(std::move(list));

  std::vector<ArchiveKey> expectedSorted = expected;
  std::sort(expectedSorted.begin(), expectedSorted.end());
  for (std::size_t s = 0; s < received.size(); ++s) {
    SCOPED_TRACE("subscriber " + std::to_string(s) +
                 (s < subscribers.size() ? " (here)" : " (remote)"));
    const std::vector<ArchiveKey>& list = received[s];
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), expected.back()) << "the sentinel is not the last event";
    std::vector<ArchiveKey> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    // Exactly once each: no duplicate, none missing, none extra.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a duplicate";
    EXPECT_EQ(sorted, expectedSorted);
    // Each writer's events in its commit order.
    std::map<std::int32_t, std::int64_t> last;
    for (const ArchiveKey& key : list) {
      EXPECT_LT(last[key.id], key.dt) << "writer " << key.id << " out of order";
      last[key.id] = key.dt;
    }
    // One commit order for everyone.
    EXPECT_EQ(list, received.front());
  }

  // The file holds exactly the committed rows.
  std::vector<std::string> rows =
      database.Rows("SELECT ID, CAST(DT AS INTEGER) FROM ARCH ORDER BY ID, CAST(DT AS INTEGER)");
  std::vector<std::string> wanted;
  for (const ArchiveKey& key : expectedSorted) {
    wanted.push_back(std::to_string(key.id) + "|" + std::to_string(key.dt));
  }
  EXPECT_EQ(rows, wanted);
  EXPECT_EQ(database.IntegrityCheck(), "ok");

  for (auto& subscriber : subscribers) subscriber->CloseSession();
  std::printf(
      "load: %d s, %d writers, %d readers, %zu subscribers: %zu rows in %d committed blocks, "
      "%d blocks rolled back (%d unexpectedly), %ld reads, %zu events to each subscriber\n",
      seconds, kWriters, kReaders, received.size(), expected.size() - 1,
      figures.blocksCommitted.load(), figures.blocksRolledBack.load(),
      figures.unexpectedRollbacks.load(), figures.reads.load(), expected.size());
}

}  // namespace
}  // namespace reliability
