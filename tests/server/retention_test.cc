// Retention by time on both backends: the setting per archive table, and the
// expiry that deletes values older than it in batches, raising no events,
// while a writer and a reader go on.
#include <algorithm>
#include <atomic>
#include <thread>

#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/retention.h"
#include "stand-ins/zelmde-engine/sqlite/retention.h"
#include "tests/server/backend_fixture.h"
#include "tests/support/archive_rows.h"

namespace server_tests {
namespace {

using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using Kind = orvel_base::Received::Kind;
using test_support::ArchiveRows;
using zelmde_engine::AdminError;
using zelmde_engine::ExpiryLimits;
using zelmde_engine::ExpiryReport;
using zelmde_engine::RetentionSetting;

constexpr std::int64_t kDay = 86'400;
// "Now" of the tests: 30 days after the first value.
constexpr std::int64_t kNow = kT0 + 30 * kDay;

class Retention : public BackendTest {
 protected:
  bool Server() const { return GetParam() == Store::Postgres; }
  std::filesystem::path File() { return Narrow(db().host()); }

  void Keep(const std::string& table, std::optional<std::int32_t> days) {
    if (Server()) {
      zelmde_engine::postgres::SetServerArchiveRetention(db().login(), table, days);
    } else {
      zelmde_engine::SetArchiveRetention(File(), table, days);
    }
  }
  std::string Settings() {
    std::vector<RetentionSetting> settings =
        Server() ? zelmde_engine::postgres::ListServerArchiveRetention(db().login())
                 : zelmde_engine::ListArchiveRetention(File());
    std::string out;
    for (const RetentionSetting& s : settings)
      out += s.table + "=" + std::to_string(s.keepDays) + " ";
    return out;
  }
  std::vector<ExpiryReport> Expire(std::int64_t now, ExpiryLimits limits = {}) {
    return Server() ? zelmde_engine::postgres::ExpireServerArchives(db().login(), now, limits)
                    : zelmde_engine::ExpireArchives(File(), now, limits);
  }
  // The times (Unix seconds) of every value of `id` in `table`, in order.
  static std::vector<std::int64_t> Times(ORVELNetLib::ORVELNet& client, const std::u16string& table,
                                         std::int32_t id) {
    DataTable rows = client.ProcQueryPeriod(id, client.UnixTimeToDateTime(0),
                                            client.UnixTimeToDateTime(2 * kNow), table, -1);
    std::vector<std::int64_t> times;
    for (std::size_t r = 0; r < rows.Rows().Count(); ++r) {
      times.push_back(client.DateTimeToUnixTime(rows.Rows()[r].Get<DateTime>(1)));
    }
    return times;
  }
  // One value a day of each id, from kT0 to kNow (31 values each).
  static void WriteDays(ORVELNetLib::ORVELNet& client, const std::u16string& table,
                        std::initializer_list<double> ids) {
    std::vector<std::array<double, 4>> rows;
    for (double id : ids) {
      for (std::int64_t t = kT0; t <= kNow; t += kDay) rows.push_back({id, double(t), id, 0});
    }
    client.WriteArch(ArchiveRows(client, table, rows), true, U("WRITE_ARCH"));
  }
};

TEST_P(Retention, TheSettingIsPerArchiveTableAndNoneByDefault) {
  db().CreateArchiveTable("ARCH_HOUR");
  EXPECT_EQ(Settings(), "");
  EXPECT_TRUE(Expire(kNow).empty());  // nothing to expire without a limit
  Keep("arch", 730);
  Keep("ARCH_HOUR", 7);
  Keep("ARCH", 365);  // names match as SQL matches them; the last setting wins
  const std::string arch = Server() ? "arch" : "ARCH";
  const std::string hour = Server() ? "arch_hour" : "ARCH_HOUR";
  EXPECT_EQ(Settings(), arch + "=365 " + hour + "=7 ");
  Keep("ARCH_HOUR", std::nullopt);
  EXPECT_EQ(Settings(), arch + "=365 ");
  // Refused, changing nothing.
  for (auto [table, days] : {std::pair<std::string, std::int32_t>{"NO_SUCH", 5},
                             {"T_CALC", 5},
                             {"ARCH", 0},
                             {"ARCH", -1},
                             {"ARCH", 1'000'001}}) {
    SCOPED_TRACE(table + " " + std::to_string(days));
    EXPECT_THROW(Keep(table, days), AdminError);
  }
  EXPECT_EQ(Settings(), arch + "=365 ");
}

TEST_P(Retention, ValuesBeforeTheLimitGoAndTheOthersStayWhateverTheBatches) {
  db().CreateArchiveTable("ARCH_HOUR");
  auto writer = Connect("writer");
  // Batches smaller than one id's expired values, and larger than all.
  for (ExpiryLimits limits :
       {ExpiryLimits{1, 1}, ExpiryLimits{3, 2}, ExpiryLimits{7, 100}, ExpiryLimits{}}) {
    SCOPED_TRACE(std::to_string(limits.batchRows) + " values, " + std::to_string(limits.batchIds) +
                 " ids a batch");
    WriteDays(*writer, U("ARCH"), {1, 2, 5, 1000});
    WriteDays(*writer, U("ARCH_HOUR"), {1});
    Keep("ARCH", 10);
    std::vector<ExpiryReport> reports = Expire(kNow, limits);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].cutoff, kNow - 10 * kDay);
    EXPECT_EQ(reports[0].deleted, 4 * 20);  // 20 days of each of 4 ids
    if (limits.batchRows < 20) {
      EXPECT_GE(reports[0].batches, 4 * 20 / limits.batchRows);
    }
    std::vector<std::int64_t> kept;
    for (std::int64_t t = kNow - 10 * kDay; t <= kNow; t += kDay) kept.push_back(t);
    for (std::int32_t id : {1, 2, 5, 1000}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(Times(*writer, U("ARCH"), id), kept);  // the value at the cutoff stays
    }
    EXPECT_EQ(Times(*writer, U("ARCH_HOUR"), 1).size(), 31u);  // no limit, all kept
    // A second run finds nothing more.
    EXPECT_EQ(Expire(kNow, limits)[0].deleted, 0);
    Keep("ARCH", std::nullopt);
  }
}

TEST_P(Retention, ExpiryRaisesNoEventsAndLeavesDurableCursorsAlone) {
  auto writer = Connect("writer");
  WriteDays(*writer, U("ARCH"), {1, 2});
  auto subscriber = Connect("reader");
  subscriber->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  auto valuesSeen = [&] {
    std::vector<double> values;
    for (const auto& call : Calls(Kind::CliEvent)) {
      if (call.event.Evn == U("ARCH") && call.event.FldCurrent == 2) {
        values.push_back(call.event.FldValue.vDouble);
      }
    }
    return values;
  };
  Keep("ARCH", 5);
  ASSERT_EQ(Expire(kNow)[0].deleted, 2 * 25);
  // The next write's event is the first and only one the subscriber gets.
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{7, double(kNow), 7.5, 0}}), true,
                    U("WRITE_ARCH"));
  for (int i = 0; i < 1000 && valuesSeen().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(valuesSeen(), std::vector<double>{7.5});
  subscriber->CloseSession();
  // Resuming under its name brings nothing the expiry did.
  listener_->Clear();
  auto again = Connect("reader");
  again->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  writer->WriteArch(ArchiveRows(*writer, U("ARCH"), {{8, double(kNow), 8.5, 0}}), true,
                    U("WRITE_ARCH"));
  for (int i = 0; i < 1000 && valuesSeen().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(valuesSeen(), std::vector<double>{8.5});
}

// A writer of new values and a reader of the kept ones work through the whole
// expiry: the writer's blocks all commit and stay, every look-up finds its
// kept value, and only what was older than the limit is gone.
TEST_P(Retention, AWriterAndAReaderLoseNothingTheyShouldKeep) {
  auto loader = Connect("writer");
  constexpr int kIds = 40;
  constexpr int kOld = 150;  // expired values per id, one an hour before the cutoff
  const std::int64_t cutoff = kNow - 10 * kDay;
  {
    std::vector<std::array<double, 4>> rows;
    for (int id = 1; id <= kIds; ++id) {
      for (int k = kOld; k >= 1; --k) rows.push_back({double(id), double(cutoff - k * 3600), 0, 0});
      rows.push_back({double(id), double(cutoff), double(id), 0});  // kept
    }
    loader->WriteArch(ArchiveRows(*loader, U("ARCH"), rows), true, U("WRITE_ARCH"));
  }
  Keep("ARCH", 10);

  auto writer = Connect("writer");
  auto reader = Connect("reader");
  std::atomic<bool> stop{false};
  std::atomic<int> written{0}, lookups{0}, misses{0};
  std::thread writing([&] {
    // New values, one moment of every id per block, after the cutoff.
    for (int m = 1; !stop || m <= 3; ++m) {
      std::vector<std::array<double, 4>> rows;
      for (int id = 1; id <= kIds; ++id)
        rows.push_back({double(id), double(cutoff + m), double(-m), 0});
      writer->WriteArch(ArchiveRows(*writer, U("ARCH"), rows), true, U("WRITE_ARCH"));
      written = m;
    }
  });
  std::thread reading([&] {
    std::vector<std::int32_t> ids;
    for (int id = 1; id <= kIds; ++id) ids.push_back(id);
    while (!stop || lookups < 3) {
      // The value at the cutoff is kept: every id has it.
      DataTable at = reader->ProcQuery(ids, cutoff, U("ARCH"));
      if (at.Rows().Count() != std::size_t(kIds)) ++misses;
      for (std::size_t r = 0; r < at.Rows().Count(); ++r) {
        if (at.Rows()[r].Get<double>(2) != double(at.Rows()[r].Get<std::int32_t>(0))) ++misses;
      }
      ++lookups;
    }
  });
  std::vector<ExpiryReport> reports = Expire(kNow, ExpiryLimits{20, 5});
  stop = true;
  writing.join();
  reading.join();

  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].deleted, kIds * kOld);
  EXPECT_EQ(misses, 0) << "of " << lookups << " look-ups";
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  for (const auto& call : Calls(Kind::BlockEnd)) EXPECT_TRUE(call.flag);
  std::vector<std::int64_t> kept = {cutoff};
  for (int m = 1; m <= written; ++m) kept.push_back(cutoff + m);
  for (int id = 1; id <= kIds; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Times(*loader, U("ARCH"), id), kept);
  }
}

// A table partitioned by time: partitions wholly before the cutoff go at
// once, a partly expired one loses its old rows, later ones are untouched;
// a writer's login deletes row by row instead.
TEST_P(Retention, OnAServerWholeExpiredPartitionsAreDropped) {
  if (!Server()) GTEST_SKIP() << "partitions are the server's";
  namespace pg = zelmde_engine::postgres;
  const pg::ServerLogin& super = db().login();
  pg::PgConnection raw =
      pg::PgConnection::Open(pg::ConnectOptions(super.address, super.user, super.password));
  auto at = [](std::int64_t t) { return "to_timestamp(" + std::to_string(t) + ")"; };
  auto make = [&](const std::string& table) {
    std::string sql = "SET ROLE " + super.address.database + "_admin; CREATE TABLE " + table +
                      " (id integer NOT NULL, dt timestamptz NOT NULL, val double precision,"
                      " state integer NOT NULL DEFAULT 0, PRIMARY KEY (id, dt))"
                      " PARTITION BY RANGE (dt);";
    for (int p = 0; p < 3; ++p) {
      sql += "CREATE TABLE " + table + "_" + std::to_string(p) + " PARTITION OF " + table +
             " FOR VALUES FROM (" + at(kT0 + p * 10 * kDay) + ") TO (" +
             at(kT0 + (p == 2 ? 31 : (p + 1) * 10) * kDay) + ");";
    }
    raw.Exec((sql + "RESET ROLE").c_str());
  };
  make("part_arch");
  make("part_writer");
  auto writer = Connect("writer");
  WriteDays(*writer, U("PART_ARCH"), {1, 2});
  WriteDays(*writer, U("PART_WRITER"), {1, 2});
  Keep("PART_ARCH", 15);
  std::vector<std::int64_t> kept;
  for (std::int64_t t = kNow - 15 * kDay; t <= kNow; t += kDay) kept.push_back(t);

  std::vector<ExpiryReport> reports = Expire(kNow);  // the superuser: an admin
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].table, "part_arch");
  EXPECT_EQ(reports[0].partitionsDropped, 1);  // the first 10 days
  EXPECT_EQ(reports[0].deleted, 2 * 5);        // days 10 to 14 of the second
  pg::PgParams none;
  EXPECT_EQ(raw.Exec("SELECT to_regclass('public.part_arch_0') IS NULL", none, true).Text(0, 0),
            "t");
  for (std::int32_t id : {1, 2}) EXPECT_EQ(Times(*writer, U("PART_ARCH"), id), kept);

  // A writer's login owns no partition: it deletes row by row.
  pg::ServerLogin asWriter = super;
  asWriter.user = db().UserName("writer");
  asWriter.password = TestDatabase::Password("writer");
  Keep("PART_ARCH", std::nullopt);
  Keep("PART_WRITER", 15);
  reports = pg::ExpireServerArchives(asWriter, kNow);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].partitionsDropped, 0);
  EXPECT_EQ(reports[0].deleted, 2 * 15);
  for (std::int32_t id : {1, 2}) EXPECT_EQ(Times(*writer, U("PART_WRITER"), id), kept);
}

INSTANTIATE_TEST_SUITE_P(Stores, Retention, ::testing::Values(Store::Sqlite, Store::Postgres),
                         StoreName);

}  // namespace
}  // namespace server_tests
