// How the engine's archive work changes as the archive grows: one archive
// of 10,000 ids, loaded moment by moment (every id's value of one moment,
// then the next moment, as a plant writes), measured at each of the sizes
// named on the command line. At every size, through the whole library:
//
//   write     WriteArch (WRITE_ARCH) of the next moment of every id: 10,000
//             new values in one block
//   now       ProcQuery (READ_ARCH) of the 10,000 ids at the newest moment
//   back      the same a month before it (the oldest moment, where the
//             archive holds less than a month)
//   day       ProcQueryPeriod of one id over the last day (96 values), a
//             different id in each repetition
//   bytes     the table's and its indexes' bytes per value stored
//
// Moments are 15 minutes apart, so that 10^6 values (100 moments) already
// hold a whole day of every id and 10^8 (10,000 moments, 104 days) hold more
// than a month: every size answers the same question with the same number of
// values. The archive table raises no events.
//
//   scale_bench --backend local|server [--sizes 1000000,100000000]
//               [--layout plain|partitioned|covering] [--repetitions N]
//
// The later sizes are compared with the first: a ratio is the median time
// at the later size over the median at the first (for writes, time per
// value, so 1.25x is 0.8 times the rate). With ORVELNET_BENCH_RESULTS set,
// each ratio is appended to that file as one line for scripts/bench.sh.
// The server needs ORVEL_PG_HOST/PORT/USER/PASSWORD (scripts/pg_cluster.sh);
// the local file goes into TMPDIR.
//
// Threads: main() only. Failure: a wrong answer or a failed block ends the
// program with status 1 and the reason on stderr.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_server.h"
#include "bench/common/block_outcomes.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/zelmde-engine/postgres/admin.h"
#include "stand-ins/zelmde-engine/postgres/retention.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "stand-ins/zelmde-engine/sqlite/retention.h"
#include "tests/support/temp_database.h"

namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
namespace pg = zelmde_engine::postgres;

constexpr int kIds = 10'000;
constexpr std::int64_t kStep = 15 * 60;  // seconds between moments
constexpr std::int64_t kStart = 1'700'000'000 / kStep * kStep;
constexpr int kDayValues = int(86'400 / kStep);  // one id's values in a day
constexpr std::int64_t kMonth = 30 * 86'400;
constexpr int kLoadMoments = 100;  // moments per loading block

// The ids 1 to kIds, scattered (as bench/common/archive_lookups.h scatters
// them), so that the look-ups do not walk the key in order.
std::vector<std::int32_t> ScatteredIds() {
  std::vector<std::int32_t> ids(kIds);
  for (int i = 0; i < kIds; ++i) ids[std::size_t(i)] = (i * 7919) % kIds + 1;
  return ids;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "scale_bench: %s\n", why.c_str());
  std::exit(1);
}

using Outcomes = orvelnet_bench::BlockOutcomes;

// One database with the archive table SCALE and a writer's session on it.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual ORVELNetLib::ORVELNet& client() = 0;
  // Bytes of the archive table and its indexes.
  virtual std::int64_t StoredBytes() = 0;
  // The floor of a write: the values of `moment` for ids 1 to kIds, stored
  // without the engine, in one transaction.
  virtual void RawWrite(std::int64_t moment) = 0;
  // The same for `moments` moments of ids 1 to `ids`, one second apart, in
  // one transaction (the bulk shape's floor; local only, none on a server).
  virtual bool RawBulk(int ids, std::int64_t first, int moments) = 0;
  // The floor of the look-ups: the latest value at or before `at` of ids 1
  // to kIds, without the engine; returns how many it found.
  virtual int RawLookups(std::int64_t at) = 0;
  // Deletes the values of ids 1 to `ids` from `from` on, and leaves the store
  // as a fresh write would find it (log checkpointed, dead rows vacuumed).
  virtual void RawDeleteFrom(int ids, std::int64_t from) = 0;
  // Another writer's session on the same database.
  virtual std::unique_ptr<ORVELNetLib::ORVELNet> NewClient() = 0;
  // Keeps one day of SCALE and expires as of `now` (the engine's retention).
  virtual std::vector<zelmde_engine::ExpiryReport> Expire(std::int64_t now) = 0;
  // Bytes of the database's files: the main file and its log (-1 where the
  // backend has no such file).
  virtual std::int64_t FileBytes() = 0;
  virtual std::int64_t LogBytes() = 0;
  // Empties the local log (nothing on a server).
  virtual void CheckpointLog() {}
  virtual std::string Describe() const = 0;
};

class LocalBackend : public Backend {
 public:
  LocalBackend() : database_(test_support::TempDatabase::Passwords::Plain(), "orvelnet-scale") {
    zelmde_engine::CreateArchiveTable(database_.File(), "SCALE", false);
    client_ = database_.Connect("writer", 4);
    if (!client_) Fail("no local session");
    // Opened as the engine opens its own connections.
    if (sqlite3_open_v2(database_.File().c_str(), &raw_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      Fail("no raw connection");
    }
    sqlite3_busy_timeout(raw_, 5000);
    RawExec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    if (sqlite3_prepare_v2(raw_, "INSERT INTO SCALE (ID, DT, VAL, STATE) VALUES (?1, ?2, ?3, ?4)",
                           -1, &insert_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(raw_,
                           "SELECT ID, DT, VAL, STATE FROM SCALE WHERE ID = ?1 AND DT <= ?2"
                           " ORDER BY DT DESC LIMIT 1",
                           -1, &latest_, nullptr) != SQLITE_OK) {
      Fail(sqlite3_errmsg(raw_));
    }
  }
  bool RawBulk(int ids, std::int64_t first, int moments) override {
    RawExec("BEGIN IMMEDIATE");
    for (int m = 0; m < moments; ++m) {
      for (int id = 1; id <= ids; ++id) {
        sqlite3_bind_int(insert_, 1, id);
        sqlite3_bind_int64(insert_, 2, first + m);
        sqlite3_bind_double(insert_, 3, id * 0.5 + m);
        sqlite3_bind_int(insert_, 4, 0);
        if (sqlite3_step(insert_) != SQLITE_DONE) Fail(sqlite3_errmsg(raw_));
        sqlite3_reset(insert_);
      }
    }
    RawExec("COMMIT");
    return true;
  }
  std::unique_ptr<ORVELNetLib::ORVELNet> NewClient() override {
    auto client = database_.Connect("writer", 4);
    if (!client) Fail("no second local session");
    return client;
  }
  std::vector<zelmde_engine::ExpiryReport> Expire(std::int64_t now) override {
    zelmde_engine::SetArchiveRetention(database_.File(), "SCALE", 1);
    return zelmde_engine::ExpireArchives(database_.File(), now);
  }
  std::int64_t FileBytes() override {
    return std::int64_t(std::filesystem::file_size(database_.File()));
  }
  void CheckpointLog() override { RawExec("PRAGMA wal_checkpoint(TRUNCATE)"); }
  std::int64_t LogBytes() override {
    std::error_code error;
    auto size = std::filesystem::file_size(database_.File().string() + "-wal", error);
    return error ? 0 : std::int64_t(size);
  }
  void RawDeleteFrom(int ids, std::int64_t from) override {
    sqlite3_stmt* remove = nullptr;
    if (sqlite3_prepare_v2(raw_, "DELETE FROM SCALE WHERE ID = ?1 AND DT >= ?2", -1, &remove,
                           nullptr) != SQLITE_OK) {
      Fail(sqlite3_errmsg(raw_));
    }
    RawExec("BEGIN IMMEDIATE");
    for (int id = 1; id <= ids; ++id) {
      sqlite3_bind_int(remove, 1, id);
      sqlite3_bind_int64(remove, 2, from);
      if (sqlite3_step(remove) != SQLITE_DONE) Fail(sqlite3_errmsg(raw_));
      sqlite3_reset(remove);
    }
    sqlite3_finalize(remove);
    RawExec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
  }
  int RawLookups(std::int64_t at) override {
    int found = 0;
    double sum = 0;
    RawExec("BEGIN");  // one read transaction, as the engine's block
    for (int id = 1; id <= kIds; ++id) {
      sqlite3_bind_int(latest_, 1, (id * 7919) % kIds + 1);  // ScatteredIds' order
      sqlite3_bind_int64(latest_, 2, at);
      if (sqlite3_step(latest_) == SQLITE_ROW) {
        ++found;
        sum += sqlite3_column_int(latest_, 0) + sqlite3_column_double(latest_, 2) +
               double(sqlite3_column_int64(latest_, 1) + sqlite3_column_int(latest_, 3));
      }
      sqlite3_reset(latest_);
    }
    RawExec("COMMIT");
    return sum > 0 ? found : 0;
  }
  ~LocalBackend() override {
    sqlite3_finalize(insert_);
    sqlite3_finalize(latest_);
    sqlite3_close_v2(raw_);
    client_->CloseSession();
  }
  void RawWrite(std::int64_t moment) override {
    RawExec("BEGIN IMMEDIATE");
    for (int id = 1; id <= kIds; ++id) {
      sqlite3_bind_int(insert_, 1, id);
      sqlite3_bind_int64(insert_, 2, moment);
      sqlite3_bind_double(insert_, 3, id * 0.5);
      sqlite3_bind_int(insert_, 4, 0);
      if (sqlite3_step(insert_) != SQLITE_DONE) Fail(sqlite3_errmsg(raw_));
      sqlite3_reset(insert_);
    }
    RawExec("COMMIT");
  }
  ORVELNetLib::ORVELNet& client() override { return *client_; }
  std::int64_t StoredBytes() override {
    // A WITHOUT ROWID table is its own primary key: one B-tree.
    return std::stoll(database_.Scalar("SELECT sum(pgsize) FROM dbstat WHERE name = 'SCALE'"));
  }
  std::string Describe() const override { return "local file " + database_.File().string(); }

 private:
  void RawExec(const char* sql) {
    if (sqlite3_exec(raw_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Fail(sqlite3_errmsg(raw_));
    }
  }

  test_support::TempDatabase database_;
  std::unique_ptr<ORVELNetLib::ORVELNet> client_;
  sqlite3* raw_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* latest_ = nullptr;
};

using Conn = orvelnet_bench::PgConn;

class ServerBackend : public Backend {
 public:
  explicit ServerBackend(const std::string& layout) {
    if (std::getenv("ORVEL_PG_HOST") == nullptr || std::getenv("ORVEL_PG_PORT") == nullptr) {
      Fail("ORVEL_PG_HOST and ORVEL_PG_PORT are not set");
    }
    try {
      login_ = orvelnet_bench::ServerFromEnvironment("orvel_scale_" + std::to_string(getpid()));
    } catch (const std::exception& error) {
      Fail(error.what());
    }
    pg::CreateServerDatabase(login_, login_.address.database + "_admin_u", "scale-admin");
    writer_ = login_.address.database + "_writer_u";
    pg::AddServerUser(login_, writer_, "scale-writer", zelmde_engine::Role::Writer);
    super_ = Open(login_.user, login_.password, login_.address.database);
    if (layout == "partitioned") {
      MakePartitioned();
    } else if (layout == "covering") {
      // The experiment's other layout: look-ups and ranges from the key alone.
      Scalar("SET ROLE " + login_.address.database +
             "_admin; CREATE TABLE public.scale (id integer NOT NULL, dt timestamptz NOT NULL,"
             " val double precision, state integer NOT NULL DEFAULT 0,"
             " PRIMARY KEY (id, dt) INCLUDE (val, state)); RESET ROLE;");
    } else {
      pg::CreateServerArchiveTable(login_, "scale", false);
    }
    client_ = std::make_unique<ORVELNetLib::ORVELNet>(4);
    auto utf8 = ORVELNetLib::CodePage::Named("UTF-8");
    client_->Host = utf8.Decode(login_.address.host + "/" + login_.address.database);
    client_->Port = std::int32_t(login_.address.port);
    client_->UserName = utf8.Decode(writer_);
    client_->UserPass = u"scale-writer";
    if (!client_->CreateSession()) Fail("no server session");
    layout_ = layout;
    raw_ = Open(writer_, "scale-writer", login_.address.database);
  }
  bool RawBulk(int, std::int64_t, int) override { return false; }
  std::unique_ptr<ORVELNetLib::ORVELNet> NewClient() override {
    auto client = std::make_unique<ORVELNetLib::ORVELNet>(4);
    client->Host = client_->Host;
    client->Port = client_->Port;
    client->UserName = client_->UserName;
    client->UserPass = u"scale-writer";
    if (!client->CreateSession()) Fail("no second server session");
    return client;
  }
  std::vector<zelmde_engine::ExpiryReport> Expire(std::int64_t now) override {
    pg::SetServerArchiveRetention(login_, "scale", 1);
    return pg::ExpireServerArchives(login_, now);
  }
  std::int64_t FileBytes() override { return StoredBytes(); }
  std::int64_t LogBytes() override { return -1; }
  void RawDeleteFrom(int ids, std::int64_t from) override {
    Run(raw_.get(), "DELETE FROM scale WHERE id = ANY (ARRAY(SELECT generate_series(1, " +
                        std::to_string(ids) + "))) AND dt >= to_timestamp(" + std::to_string(from) +
                        ")");
    Run(super_.get(), "VACUUM scale");
  }
  // The server makes the ids itself: what is left is its latest-value plan.
  int RawLookups(std::int64_t at) override {
    return std::stoi(
        Run(raw_.get(), "SELECT count(*) FROM generate_series(1, " + std::to_string(kIds) +
                            ") i, LATERAL (SELECT id, dt, val, state FROM scale WHERE id = i"
                            " AND dt <= to_timestamp(" +
                            std::to_string(at) + ") ORDER BY dt DESC LIMIT 1) x"));
  }
  // The server makes the values itself: what is left is its upsert.
  void RawWrite(std::int64_t moment) override {
    std::string at = std::to_string(moment);
    Run(raw_.get(),
        "INSERT INTO scale (id, dt, val, state) SELECT i, to_timestamp(" + at +
            "), i * 0.5, 0 FROM generate_series(1, " + std::to_string(kIds) +
            ") i ON CONFLICT (id, dt) DO UPDATE SET val = EXCLUDED.val, state = EXCLUDED.state");
  }
  ~ServerBackend() override {
    client_->CloseSession();
    raw_.reset();
    super_.reset();
    orvelnet_bench::DropBenchDatabase(login_);
  }
  ORVELNetLib::ORVELNet& client() override { return *client_; }
  std::int64_t StoredBytes() override {
    // The partitions' tables and indexes, or the one table's.
    return std::stoll(
        Scalar("SELECT coalesce((SELECT sum(pg_total_relation_size(relid))"
               " FROM pg_partition_tree('public.scale') WHERE isleaf),"
               " pg_total_relation_size('public.scale'))"));
  }
  std::string Describe() const override {
    return std::string("server database ") + login_.address.database +
           (layout_ == "partitioned" ? " (scale partitioned by week)"
            : layout_ == "covering"  ? " (scale one table, its key covering val and state)"
                                     : " (scale one table)");
  }

 private:
  Conn Open(const std::string& user, const std::string& password, const std::string& database) {
    try {
      return orvelnet_bench::OpenPg(login_, user, password, database);
    } catch (const std::exception& error) {
      Fail(error.what());
    }
  }
  std::string Scalar(const std::string& sql) { return Run(super_.get(), sql); }
  static std::string Run(PGconn* conn, const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) {
      std::string why = PQerrorMessage(conn);
      PQclear(r);
      Fail(why);
    }
    std::string value = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return value;
  }
  // The experiment's layout: partitions of a week each, made ahead for the
  // whole load (a week holds 6.7 million values).
  void MakePartitioned() {
    std::string db = login_.address.database;
    std::string sql = "SET ROLE " + db +
                      "_admin; CREATE TABLE public.scale (id integer NOT NULL, dt timestamptz NOT "
                      "NULL, val double precision, state integer NOT NULL DEFAULT 0, PRIMARY KEY "
                      "(id, dt)) PARTITION BY RANGE (dt);";
    constexpr std::int64_t kWeek = 7 * 86'400;
    for (int w = 0; w < 20; ++w) {
      std::int64_t from = kStart + w * kWeek;
      sql += "CREATE TABLE public.scale_w" + std::to_string(w) +
             " PARTITION OF public.scale FOR VALUES FROM (to_timestamp(" + std::to_string(from) +
             ")) TO (to_timestamp(" + std::to_string(from + kWeek) + "));";
    }
    sql += "RESET ROLE;";
    Scalar(sql);
  }

  pg::ServerLogin login_;
  std::string writer_;
  Conn super_, raw_;
  std::unique_ptr<ORVELNetLib::ORVELNet> client_;
  std::string layout_;
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Summary {
  double q1, median, q3;
};
Summary Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    double pos = q * double(v.size() - 1);
    std::size_t lo = std::size_t(pos);
    std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
  };
  return {at(0.25), at(0.5), at(0.75)};
}

// What one size measured: seconds per repetition of each kind.
struct Figures {
  std::int64_t stored = 0;
  std::vector<double> write, rawWrite, now, rawNow, back, day;
  double bytesPerValue = 0;
  double loadSeconds = 0;  // loading from the previous size to this one
};

// Writes `moments` moments of ids 1 to `ids`, `step` seconds apart from
// `first`, in one block through WriteArch.
void WriteBlock(Backend& backend, Outcomes& outcomes, int ids, std::int64_t first,
                std::int64_t step, int moments) {
  auto& client = backend.client();
  DataTable rows(u"SCALE");
  rows.Columns().Add(u"ID", CellType::Int32);
  rows.Columns().Add(u"DT", CellType::DateTime);
  rows.Columns().Add(u"VAL", CellType::Double);
  rows.Columns().Add(u"STATE", CellType::Int32);
  rows.Reserve(std::size_t(moments) * std::size_t(ids));
  for (int m = 0; m < moments; ++m) {
    const ORVELNetLib::DateTime at = client.UnixTimeToDateTime(first + m * step);
    for (int id = 1; id <= ids; ++id) {
      auto row = rows.NewRow();
      row.Set(0, std::int32_t(id));
      row.Set(1, at);
      row.Set(2, double(id) * 0.5 + m);
      row.Set(3, std::int32_t(0));
    }
  }
  const int commits = outcomes.commits;
  client.WriteArch(rows, true, u"WRITE_ARCH");
  if (outcomes.commits != commits + 1 || outcomes.errors != 0) {
    Fail("a write did not commit: " + outcomes.last);
  }
}

// The bulk shape of the engine's write benchmarks (bench/local,
// bench/postgres): 1,000,000 values of 100 ids, one a second, in one block,
// into an archive that already holds values of the same ids before them.
// Each measured write is deleted again, untimed, so every repetition meets
// the same size.
class BulkArchive {
 public:
  static constexpr int kBulkIds = 100;
  static constexpr int kBulkMoments = 10'000;

  BulkArchive(Backend& backend, std::shared_ptr<Outcomes> outcomes)
      : backend_(backend), outcomes_(std::move(outcomes)) {}
  std::int64_t stored() const { return std::int64_t(moments_) * kBulkIds; }
  void LoadTo(std::int64_t size) {
    while (stored() < size) {
      int n = int(std::min<std::int64_t>(kBulkMoments, (size - stored()) / kBulkIds));
      WriteBlock(backend_, *outcomes_, kBulkIds, kStart + moments_, 1, n);
      moments_ += n;
    }
  }
  // The engine's writes, and the raw ones where the backend has them, take
  // turns.
  std::vector<double> Measure(int repetitions, std::vector<double>& raw) {
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
      auto started = Clock::now();
      WriteBlock(backend_, *outcomes_, kBulkIds, kStart + moments_, 1, kBulkMoments);
      times.push_back(Seconds(started));
      backend_.RawDeleteFrom(kBulkIds, kStart + moments_);
      started = Clock::now();
      if (!backend_.RawBulk(kBulkIds, kStart + moments_, kBulkMoments)) continue;
      raw.push_back(Seconds(started));
      backend_.RawDeleteFrom(kBulkIds, kStart + moments_);
    }
    return times;
  }

 private:
  Backend& backend_;
  std::shared_ptr<Outcomes> outcomes_;
  int moments_ = 0;
};

class Archive {
 public:
  Archive(Backend& backend, std::shared_ptr<Outcomes> outcomes)
      : backend_(backend), outcomes_(std::move(outcomes)) {}

  std::int64_t stored() const { return std::int64_t(moments_) * kIds; }

  // Writes the moments up to `count` (all ids each) in blocks of
  // kLoadMoments moments.
  void LoadTo(int count) {
    while (moments_ < count) {
      int n = std::min(kLoadMoments, count - moments_);
      Write(n);
    }
  }

  Figures Measure(int repetitions) {
    Figures f;
    auto& client = backend_.client();
    const std::vector<std::int32_t> ids = ScatteredIds();
    // The engine's writes and the raw ones take turns, each the next moment.
    for (int r = 0; r < repetitions; ++r) {
      auto started = Clock::now();
      Write(1);
      f.write.push_back(Seconds(started));
      started = Clock::now();
      backend_.RawWrite(Moment(moments_));
      f.rawWrite.push_back(Seconds(started));
      ++moments_;
    }
    f.stored = stored();  // the sizes below are read at
    const std::int64_t newest = Moment(moments_ - 1);
    const std::int64_t back = std::max(Moment(0), newest - kMonth);
    auto lookups = [&](std::int64_t at, std::vector<double>& out, std::vector<double>* raw) {
      Check(client.ProcQuery(ids, at, u"SCALE"), kIds, "READ_ARCH");  // the page cache, once
      if (raw != nullptr) backend_.RawLookups(at);
      for (int r = 0; r < repetitions; ++r) {
        auto started = Clock::now();
        DataTable result = client.ProcQuery(ids, at, u"SCALE");
        out.push_back(Seconds(started));
        Check(result, kIds, "READ_ARCH");
        if (raw == nullptr) continue;
        started = Clock::now();
        int found = backend_.RawLookups(at);
        raw->push_back(Seconds(started));
        if (found != kIds) Fail("the raw look-ups found " + std::to_string(found));
      }
    };
    lookups(newest, f.now, &f.rawNow);
    lookups(back, f.back, nullptr);
    const int days = std::max(repetitions, 21);
    const ORVELNetLib::DateTime from = client.UnixTimeToDateTime(newest - (kDayValues - 1) * kStep);
    const ORVELNetLib::DateTime to = client.UnixTimeToDateTime(newest);
    const int expected = std::min(kDayValues, moments_);
    for (int r = 0; r < days; ++r) {
      std::int32_t id = ids[std::size_t(r * 397) % ids.size()];
      auto started = Clock::now();
      DataTable result = client.ProcQueryPeriod(id, from, to, u"SCALE", -1);
      f.day.push_back(Seconds(started));
      Check(result, expected, "READ_ARCH_RANGE");
    }
    f.bytesPerValue = double(backend_.StoredBytes()) / double(stored());
    return f;
  }

 private:
  static std::int64_t Moment(int index) { return kStart + index * kStep; }

  void Check(const DataTable& table, int rows, const char* what) {
    if (table.Rows().Count() != std::size_t(rows)) {
      Fail(std::string(what) + " gave " + std::to_string(table.Rows().Count()) + " rows, not " +
           std::to_string(rows));
    }
  }

  // Writes the next `count` moments of every id in one block.
  void Write(int count) {
    WriteBlock(backend_, *outcomes_, kIds, Moment(moments_), kStep, count);
    moments_ += count;
  }

  Backend& backend_;
  std::shared_ptr<Outcomes> outcomes_;
  int moments_ = 0;
};

std::vector<std::int64_t> ParseSizes(const std::string& text) {
  std::vector<std::int64_t> sizes;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    std::int64_t size = std::stoll(item);
    if (size < kIds || size % kIds != 0) Fail("a size is a multiple of 10000: " + item);
    sizes.push_back(size);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (sizes.size() < 2 || !std::is_sorted(sizes.begin(), sizes.end())) {
    Fail("--sizes names at least two growing sizes");
  }
  return sizes;
}

std::string Power(std::int64_t n) {
  int e = 0;
  std::int64_t v = n;
  while (v % 10 == 0 && v > 1) {
    v /= 10;
    ++e;
  }
  return v == 1 ? "10^" + std::to_string(e) : std::to_string(n);
}

void PrintFigures(const Figures& f) {
  auto ms = [](const std::vector<double>& v) { return Summarise(v).median * 1e3; };
  std::printf(
      "%12lld stored: write %8.0f values/s (%.2f ms, raw %.2f ms)  now %.2f ms (raw %.2f ms)"
      "  month back %.2f ms  day %.3f ms  %.1f bytes/value  (loaded in %.0f s)\n",
      static_cast<long long>(f.stored), kIds / Summarise(f.write).median, ms(f.write),
      ms(f.rawWrite), ms(f.now), ms(f.rawNow), ms(f.back), ms(f.day), f.bytesPerValue,
      f.loadSeconds);
  std::fflush(stdout);
}

// Expiry of the oldest quarter of an archive of sizes.back() values while a
// second session writes 10 new values a block, one block every 5 ms: how
// fast it deletes, the longest batch, the longest the writer waited against
// its longest before, and how far the local log grew.
int RunExpire(Backend& backend, const std::shared_ptr<Outcomes>& outcomes,
              const std::vector<std::int64_t>& sizes) {
  const int moments = int(sizes.back() / kIds);
  for (int done = 0; done < moments;) {
    const int n = std::min(kLoadMoments, moments - done);
    WriteBlock(backend, *outcomes, kIds, kStart + done * kStep, kStep, n);
    done += n;
  }
  const std::int64_t cutoff = kStart + std::int64_t(moments / 4) * kStep;
  backend.CheckpointLog();
  const std::int64_t fileBefore = backend.FileBytes();

  std::unique_ptr<ORVELNetLib::ORVELNet> writer = backend.NewClient();
  std::atomic<int> phase{0};  // 0 before the expiry, 1 during it, 2 after
  std::atomic<int> blocksBefore{0};
  std::vector<double> before, during;  // the writer thread's until it is joined
  std::int64_t logPeak = 0;
  std::thread writing([&] {
    for (int m = 0; phase < 2; ++m) {
      DataTable rows(u"SCALE");
      rows.Columns().Add(u"ID", CellType::Int32);
      rows.Columns().Add(u"DT", CellType::DateTime);
      rows.Columns().Add(u"VAL", CellType::Double);
      rows.Columns().Add(u"STATE", CellType::Int32);
      for (int id = 1; id <= 10; ++id) {
        auto row = rows.NewRow();
        row.Set(0, std::int32_t(id * 997));
        row.Set(1, writer->UnixTimeToDateTime(kStart + moments * kStep + m));
        row.Set(2, double(m));
        row.Set(3, std::int32_t(0));
      }
      const int now = phase;
      auto started = Clock::now();
      writer->WriteArch(rows, true, u"WRITE_ARCH");
      (now == 0 ? before : during).push_back(Seconds(started));
      if (now == 0) ++blocksBefore;
      logPeak = std::max(logPeak, backend.LogBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  while (blocksBefore < 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  phase = 1;
  auto started = Clock::now();
  std::vector<zelmde_engine::ExpiryReport> reports = backend.Expire(cutoff + 86'400);
  const double took = Seconds(started);
  phase = 2;
  writing.join();
  writer->CloseSession();
  if (outcomes->errors != 0) Fail("a write failed: " + outcomes->last);
  if (reports.size() != 1) Fail("no expiry report");
  const std::int64_t expected = std::int64_t(moments / 4) * kIds;
  if (reports[0].deleted != expected) {
    Fail("expiry deleted " + std::to_string(reports[0].deleted) + ", not " +
         std::to_string(expected));
  }
  if (during.empty()) Fail("the writer wrote nothing during the expiry");
  auto longest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf(
      "expiry of %lld of %lld values: %.1f s (%.0f values/s), %lld batches, the longest %.1f ms\n"
      "a writer beside it (10 values a block): median %.2f ms, longest %.1f ms during the expiry"
      " (%zu blocks); median %.2f ms, longest %.1f ms before (%zu blocks)\n",
      static_cast<long long>(reports[0].deleted), static_cast<long long>(sizes.back()), took,
      double(reports[0].deleted) / took, static_cast<long long>(reports[0].batches),
      double(reports[0].longestBatch.count()) / 1000.0, Summarise(during).median * 1e3,
      longest(during) * 1e3, during.size(), Summarise(before).median * 1e3, longest(before) * 1e3,
      before.size());
  if (backend.LogBytes() >= 0) {
    std::printf("log: at most %.1f MB during the expiry; file %.1f MB before, %.1f MB after\n",
                double(logPeak) / 1e6, double(fileBefore) / 1e6, double(backend.FileBytes()) / 1e6);
  } else {
    std::printf("table and indexes: %.1f MB before, %.1f MB after\n", double(fileBefore) / 1e6,
                double(backend.FileBytes()) / 1e6);
  }
  return 0;
}

// The bulk write at each size against the first; the goal allows a tenth
// less rate from the first size to the last.
int RunBulk(Backend& backend, const std::shared_ptr<Outcomes>& outcomes,
            const std::vector<std::int64_t>& sizes, int repetitions, const std::string& name,
            const std::string& where) {
  BulkArchive archive(backend, outcomes);
  std::vector<std::vector<double>> times, raw;
  for (std::int64_t size : sizes) {
    archive.LoadTo(size);
    raw.emplace_back();
    times.push_back(archive.Measure(repetitions, raw.back()));
    std::printf("%12lld stored: 1,000,000 values of 100 ids in %.3f s (%.0f values/s)",
                static_cast<long long>(archive.stored()), Summarise(times.back()).median,
                1e6 / Summarise(times.back()).median);
    if (!raw.back().empty()) std::printf(", raw inserts %.3f s", Summarise(raw.back()).median);
    std::printf("\n");
    std::fflush(stdout);
  }
  for (std::size_t s = 1; s < raw.size(); ++s) {
    if (raw[s].empty()) continue;
    std::printf("%-40s %.3fx (raw inserts, no goal)\n",
                ("scale." + name + ".bulk_write_raw_" + Power(sizes[s])).c_str(),
                Summarise(raw[s]).median / Summarise(raw[0]).median);
  }
  std::FILE* results = nullptr;
  if (const char* path = std::getenv("ORVELNET_BENCH_RESULTS"); path != nullptr && *path) {
    results = std::fopen(path, "a");
  }
  const double goal = 1.0 / 0.9;
  for (std::size_t s = 1; s < times.size(); ++s) {
    const Summary m = Summarise(times[s]), b = Summarise(times[0]);
    const double ratio = m.median / b.median;
    const std::string id = "scale." + name + ".bulk_write_" + Power(sizes[s]);
    std::printf("%-40s %.3fx (%.3f-%.3f)  goal %.2fx %s\n", id.c_str(), ratio, m.q1 / b.q3,
                m.q3 / b.q1, goal, ratio <= goal ? "met" : "MISSED");
    if (results != nullptr) {
      std::fprintf(results,
                   "%s\t%s: `WriteArch` (`WRITE_ARCH`) of 1,000,000 values of 100 ids with %s "
                   "stored\tthe same with %s stored\t%.3f\t%.3f\t%.3f\t%.2fx\t%s\t%zu\n",
                   id.c_str(), where.c_str(), Power(sizes[s]).c_str(), Power(sizes[0]).c_str(),
                   ratio, m.q1 / b.q3, m.q3 / b.q1, goal, ratio <= goal ? "met" : "missed",
                   std::min(times[s].size(), times[0].size()));
    }
  }
  if (results != nullptr) std::fclose(results);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("ZELMDE_LOCAL_PWHASH", "min", 0);
  std::string backendName = "local", layout = "plain", sizesText = "1000000,100000000";
  std::string shape = "plant";
  int repetitions = 9;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--backend") {
      backendName = value();
    } else if (arg == "--sizes") {
      sizesText = value();
    } else if (arg == "--layout") {
      layout = value();
    } else if (arg == "--shape") {
      shape = value();
    } else if (arg == "--repetitions") {
      repetitions = std::max(3, std::atoi(value().c_str()));
    } else {
      Fail("unknown argument " + arg +
           "; usage: scale_bench --backend local|server [--sizes N,M...] "
           "[--layout plain|partitioned|covering] [--shape plant|bulk|expire] [--repetitions N]");
    }
  }
  const std::vector<std::int64_t> sizes = ParseSizes(sizesText);
  if (backendName != "local" && backendName != "server") Fail("--backend is local or server");
  if (layout != "plain" && layout != "partitioned" && layout != "covering") {
    Fail("--layout is plain, partitioned or covering");
  }
  if (layout != "plain" && backendName != "server") Fail("the layouts are the server's");
  if (shape != "plant" && shape != "bulk" && shape != "expire") {
    Fail("--shape is plant, bulk or expire");
  }

  auto outcomes = std::make_shared<Outcomes>();
  orvel_base::Subscription subscription = orvel_base::Listen(outcomes);
  std::unique_ptr<Backend> backend;
  if (backendName == "local") {
    backend = std::make_unique<LocalBackend>();
  } else {
    backend = std::make_unique<ServerBackend>(layout);
  }
  std::printf("scale_bench: %s, %d ids, a value every %lld s, %d repetitions\n",
              backend->Describe().c_str(), kIds, static_cast<long long>(kStep), repetitions);
  std::fflush(stdout);
  const std::string where = backendName == "local" ? "local engine" : "server engine";
  const std::string suffix = layout == "plain" ? "" : "." + layout;
  if (shape == "expire") return RunExpire(*backend, outcomes, sizes);
  if (shape == "bulk")
    return RunBulk(*backend, outcomes, sizes, repetitions, backendName + suffix, where);

  Archive archive(*backend, outcomes);
  std::vector<Figures> figures;
  for (std::int64_t size : sizes) {
    // The measurements' own writes count towards the next size.
    auto started = Clock::now();
    archive.LoadTo(int(std::max<std::int64_t>(size, archive.stored()) / kIds));
    double loaded = Seconds(started);
    figures.push_back(archive.Measure(repetitions));
    figures.back().loadSeconds = loaded;
    PrintFigures(figures.back());
  }

  std::FILE* results = nullptr;
  if (const char* path = std::getenv("ORVELNET_BENCH_RESULTS"); path != nullptr && *path) {
    results = std::fopen(path, "a");
  }
  const Figures& base = figures.front();
  for (std::size_t s = 1; s < figures.size(); ++s) {
    const Figures& f = figures[s];
    const std::string at = Power(sizes[s]), from = Power(sizes[0]);
    struct Row {
      const char* id;
      std::string what;
      const std::vector<double>* measured;
      const std::vector<double>* baseline;
      std::optional<double> goal;
    };
    // Writes: 0.8 times the rate is 1.25 times the time.
    const double writeGoal = 1.25;
    std::vector<Row> rows = {
        {"write", "`WriteArch` (`WRITE_ARCH`) of 10,000 new values, time per value", &f.write,
         &base.write, writeGoal},
        {"write_raw",
         backendName == "local" ? "raw prepared inserts of 10,000 new values, time per value"
                                : "the server's own upsert of 10,000 new values, time per value",
         &f.rawWrite, &base.rawWrite, std::nullopt},
        {"lookups_now", "10,000 `READ_ARCH` look-ups at the newest moment", &f.now, &base.now, 1.3},
        {"lookups_now_raw",
         backendName == "local" ? "the same latest-value query 10,000 times, raw"
                                : "the server's own latest-value plan for 10,000 ids",
         &f.rawNow, &base.rawNow, std::nullopt},
        {"lookups_back", "10,000 `READ_ARCH` look-ups a month back", &f.back, &base.back, 1.3},
    };
    // A day's range compares only where the first size holds a whole day.
    if (sizes[0] / kIds >= kDayValues) {
      rows.push_back(
          {"day", "`ProcQueryPeriod` of one id over a day (96 values)", &f.day, &base.day, 1.3});
    }
    for (const Row& row : rows) {
      Summary m = Summarise(*row.measured), b = Summarise(*row.baseline);
      double ratio = m.median / b.median;
      std::string id = "scale." + std::string(backendName) + suffix + "." + row.id + "_" + at;
      bool met = !row.goal || ratio <= *row.goal;
      std::printf("%-40s %.3fx (%.3f-%.3f)  goal %s %s\n", id.c_str(), ratio, m.q1 / b.q3,
                  m.q3 / b.q1,
                  row.goal ? (std::to_string(*row.goal).substr(0, 4) + "x").c_str() : "-",
                  !row.goal ? ""
                  : met     ? "met"
                            : "MISSED");
      if (results != nullptr) {
        char goal[16] = "-";
        if (row.goal) std::snprintf(goal, sizeof goal, "%.2fx", *row.goal);
        std::fprintf(
            results,
            "%s\t%s: %s with %s values stored\t%s with %s stored\t%.3f\t%.3f\t%.3f\t%s\t%s\t%zu\n",
            id.c_str(), where.c_str(), row.what.c_str(), at.c_str(), "the same", from.c_str(),
            ratio, m.q1 / b.q3, m.q3 / b.q1, goal,
            !row.goal ? "-"
            : met     ? "met"
                      : "missed",
            std::min(row.measured->size(), row.baseline->size()));
      }
    }
    std::printf("%-40s %.1f bytes a value at %s (%.1f at %s; its fields take 24)\n",
                ("scale." + backendName + suffix + ".bytes").c_str(), f.bytesPerValue, at.c_str(),
                base.bytesPerValue, from.c_str());
  }
  if (results != nullptr) std::fclose(results);
  return 0;
}
