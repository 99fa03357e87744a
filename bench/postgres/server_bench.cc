// The PostgreSQL backend beside raw libpq doing the same work with the same
// semantics, in one run, on one server over loopback: WriteArch as new rows
// against a binary COPY, WriteArch by WRITE_ARCH against COPY into a staging
// table and one INSERT ... ON CONFLICT DO UPDATE, an evented write against
// the unevented one, against that raw upsert into the same evented table
// and against a raw COPY into it (every value new: the fastest raw way), a
// block of 100,000 values all stored already against the raw upsert of
// them, a 1,000,000-value ProcQueryPeriod against a binary range select
// into typed vectors, and 10,000 READ_ARCH look-ups against the same
// unnest + LATERAL statement. Every side works in one transaction, as the
// engine's block does. The engine's side runs through the whole library
// (ORVELNet over the engine), the raw side through libpq alone.
//
// Events between processes and a subscriber's pace: event_bench.cc.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/archive_lookups.h"
#include "bench/common/bench_server.h"
#include "bench/common/ratio_reporter.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/zelmde-engine/postgres/admin.h"

namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
namespace pg = zelmde_engine::postgres;

// Each benchmark comes in a pair, a client-side run and a libpq run over identical generated rows,
// so only the route to the server differs. The Setup singleton builds the database, the roles, the
// tables and both kinds of connection at the first Get(), and drops the database at exit.
// Preparation (truncating, filling, vacuuming, building rows) is kept out of the timed sections,
// while BEGIN and COMMIT stay inside them on the raw side. The engine's writes are verified
// through the counters in Outcomes, the reads through their row counts. main then names the
// benchmarks to compare by their function names, which must match the registrations.
constexpr int kWriteRows = 1'000'000;
constexpr int kWriteIds = 100;         // rows arrive time by time, 100 ids each
// At 100 ids per second of data this block covers the first 1,000 seconds of the same series.
constexpr int kRewriteRows = 100'000;  // the rewritten block: the first rows
constexpr int kRangeRows = 1'000'000;
constexpr int kLookupIds = 10'000;
constexpr int kValuesPerLookupId = 10;
constexpr std::int64_t kStart = 1'600'000'000;
// The server's binary timestamptz counts microseconds from this epoch, so kStart is sent as
// (1,600,000,000 - 946,684,800) * 1,000,000 = 653,315,200,000,000.
constexpr std::int64_t kPgEpoch = 946'684'800;  // 2000-01-01 in Unix seconds

// ---- Raw libpq, as an application would write it --------------------------------

using orvelnet_bench::PgConn;
using Conn = PgConn;
struct PgClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, PgClear>;

// Ownership is taken before the status is read, so the result is also cleared when this throws.
// COPY_IN counts as success because COPY ... FROM STDIN answers with it. A null result reads as a
// fatal error in libpq and throws as well.
Result Check(PGconn* conn, PGresult* raw) {
  Result result(raw);
  auto status = PQresultStatus(raw);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN) {
    throw std::runtime_error(PQerrorMessage(conn));
  }
  return result;
}

Result Exec(PGconn* conn, const std::string& sql) { return Check(conn, PQexec(conn, sql.c_str())); }

// Appends in network byte order, most significant byte first, whatever the host's order:
// 0x01020304 becomes the bytes 1, 2, 3, 4. Both COPY streams and binary parameters are built from
// this.
void Put32(std::string& out, std::uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, std::uint32_t(v >> 32));
  Put32(out, std::uint32_t(v));
}
// The bytes are read as unsigned because a plain char may be signed: 0xFF would then widen to
// 0xFFFFFFFF and spoil the higher bytes of the result.
std::uint32_t Get32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}
std::uint64_t Get64(const char* p) { return std::uint64_t(Get32(p)) << 32 | Get32(p + 4); }

// The first `rows` rows of the write benchmarks as one binary COPY stream.
std::string CopyStream(int rows = kWriteRows) {
  // The length is given because the signature ends in a zero byte, which a constructor taking only
  // the pointer would drop.
  std::string data("PGCOPY\n\377\r\n\0", 11);
  // These are the flags and the length of the header extension, both zero, which complete a
  // 19-byte header.
  Put32(data, 0);
  Put32(data, 0);
  for (int i = 0; i < rows; ++i) {
    // A row starts with its field count, 4, as a 16-bit number. The explicit length keeps the
    // leading zero byte. With a 4-byte length before each of its four fields a row takes 42 bytes.
    data += std::string("\0\4", 2);
    Put32(data, 4);
    Put32(data, std::uint32_t(i % kWriteIds + 1));
    Put32(data, 8);
    // Integer division gives each run of 100 rows one second. Row 250 gets id 51 and time kStart +
    // 2, so no two rows share an (id, dt) pair. WriteRows uses the same formulas and must change
    // together with these.
    Put64(data, std::uint64_t((kStart + i / kWriteIds - kPgEpoch) * 1'000'000));
    Put32(data, 8);
    // A double travels as its 64-bit pattern; row 250 holds 62.5.
    Put64(data, std::bit_cast<std::uint64_t>(i * 0.25));
    Put32(data, 4);
    Put32(data, std::uint32_t(i % 3));
  }
  // A field count of -1 in the place of a next row marks the end of the stream.
  data += "\xff\xff";
  return data;
}

void Copy(PGconn* conn, const std::string& sql, const std::string& data) {
  // This switches the connection into copy mode, in which it accepts data instead of commands.
  Exec(conn, sql);
  // The stream goes out in pieces of 262,144 bytes that need not end at a row. One million rows
  // make 42,000,021 bytes, so 161 pieces, the last of 56,981 bytes.
  for (std::size_t at = 0; at < data.size(); at += 1 << 18) {
    int n = int(std::min<std::size_t>(1 << 18, data.size() - at));
    if (PQputCopyData(conn, data.data() + at, n) != 1) throw std::runtime_error("copy");
  }
  // The null message ends the copy normally instead of aborting it. Whether the server accepted
  // the rows is known only from the results that follow, and they must be read until null before
  // the connection takes another command.
  PQputCopyEnd(conn, nullptr);
  while (PGresult* r = PQgetResult(conn)) Check(conn, r);
}

// ---- The run's database ------------------------------------------------------------

class Outcomes : public orvel_base::Listener {
 public:
  // The write benchmarks compare commits before and after a call, so they rely on this having run
  // by the time WriteArch returns.
  void OnBlockEnd(std::uint64_t, bool isCommit) override { (isCommit ? commits : rollbacks)++; }
  void OnError(std::uint64_t, std::int32_t, const std::u16string& text) override {
    // The count is not reset between benchmarks, so one error makes the check of each later engine
    // write fail too.
    errors++;
    std::lock_guard lock(mutex);
    last = ORVELNetLib::CodePage::Named("UTF-8").Encode(text);
  }
  void OnCliEvent(const ORVELBase::EventCliEvn& e) override {
    if (e.FldCurrent == e.FldCount - 1) {
      events.fetch_add(1);
      eventAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }
  std::atomic<int> commits{0}, rollbacks{0}, errors{0}, events{0};
  std::atomic<std::int64_t> eventAt{0};
  std::mutex mutex;
  std::string last;
};

// Owns everything the benchmarks share: the database, the subscription, the client, the two libpq
// connections and the cached rows. One instance serves the whole process, which is why temporary
// tables and prepared statements on raw() outlast a single benchmark.
class Setup {
 public:
  static Setup& Get() {
    // Built at the first call, so the first benchmark to run pays for it before its loop, and
    // destroyed at normal program exit.
    static Setup setup;
    return setup;
  }
  ORVELNetLib::ORVELNet& client() { return *client_; }
  // Logged in as the same writer role as the client, so both sides of a comparison work with the
  // same rights.
  PGconn* raw() { return raw_.get(); }
  // Logged in with the server login itself, for the upkeep between runs: truncating, filling and
  // vacuuming.
  PGconn* super() { return super_.get(); }
  Outcomes& outcomes() { return *outcomes_; }
  const pg::ServerLogin& login() const { return login_; }

  // Runs outside any explicit transaction, so the truncation is committed before the timed write
  // starts.
  void Empty(const std::string& table) { Exec(super(), "TRUNCATE " + table); }

  // The first `count` rows of the write benchmarks (all of them, or the
  // rewritten block's).
  const DataTable& WriteRows(const std::u16string& name, int count = kWriteRows) {
    // There are only two caches. Any count other than kWriteRows uses the second one, and the
    // first such call fixes its size: asking for 50,000 after 100,000 would return 100,000 rows.
    std::unique_ptr<DataTable>& rows = count == kWriteRows ? rows_ : rewriteRows_;
    if (!rows) {
      rows = std::make_unique<DataTable>(name);
      rows->Columns().Add(u"ID", CellType::Int32);
      rows->Columns().Add(u"DT", CellType::DateTime);
      rows->Columns().Add(u"VAL", CellType::Double);
      rows->Columns().Add(u"STATE", CellType::Int32);
      rows->Reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        auto row = rows->NewRow();
        row.Set(0, std::int32_t(i % kWriteIds + 1));
        // The time is the same second that CopyStream encodes, converted by the client into its
        // own date-time type.
        row.Set(1, client_->UnixTimeToDateTime(kStart + i / kWriteIds));
        row.Set(2, i * 0.25);
        row.Set(3, std::int32_t(i % 3));
      }
    }
    // The cached rows are renamed rather than copied, so BENCH_WRITE and ARCH share one table of a
    // million rows. A reference from an earlier call sees the new name too.
    rows->SetTableName(name);
    return *rows;
  }

 private:
  Setup() {
    // The process id in the name keeps runs going on at the same time apart.
    login_ = orvelnet_bench::ServerFromEnvironment("orvel_bench_" + std::to_string(getpid()));
    pg::CreateServerDatabase(login_, login_.address.database + "_admin_u", "bench-admin");
    // Roles belong to the whole server and not to one database, so their names are derived from
    // the database's name to stay distinct as well.
    writer_ = login_.address.database + "_writer_u";
    pg::AddServerUser(login_, writer_, "bench-writer", zelmde_engine::Role::Writer);
    // The evented benchmarks also need `arch`, which is not in this list and has to exist by the
    // time they run.
    for (const char* table : {"bench_write", "bench_raw", "bench_range", "bench_lookup",
                              "bench_rewrite", "bench_rewrite_raw"}) {
      pg::CreateServerArchiveTable(login_, table, false);
    }
    // The listener is subscribed before the client is created, so it is in place for whatever the
    // session reports.
    outcomes_ = std::make_shared<Outcomes>();
    subscription_ = orvel_base::Listen(outcomes_);
    auto utf8 = ORVELNetLib::CodePage::Named("UTF-8");
    client_ = std::make_unique<ORVELNetLib::ORVELNet>(4);
    client_->Host = utf8.Decode(login_.address.host + "/" + login_.address.database);
    client_->Port = std::int32_t(login_.address.port);
    client_->UserName = utf8.Decode(writer_);
    client_->UserPass = u"bench-writer";
    if (!client_->CreateSession()) throw std::runtime_error("no session");
    raw_ = Open(writer_, "bench-writer");
    super_ = Open(login_.user, login_.password);
  }
  ~Setup() {
    // All three connections are closed before the database is dropped, since PostgreSQL refuses a
    // plain DROP DATABASE while sessions are connected to it.
    client_->CloseSession();
    raw_.reset();
    super_.reset();
    orvelnet_bench::DropBenchDatabase(login_);
  }
  Conn Open(const std::string& user, const std::string& password) {
    return orvelnet_bench::OpenPg(login_, user, password, login_.address.database);
  }

  pg::ServerLogin login_;
  std::string writer_;
  // Members are destroyed in reverse order, so the client goes first, then the subscription, then
  // the listener it was made for. Keep this order when adding fields.
  std::shared_ptr<Outcomes> outcomes_;
  orvel_base::Subscription subscription_;
  std::unique_ptr<ORVELNetLib::ORVELNet> client_;
  Conn raw_, super_;
  std::unique_ptr<DataTable> rows_, rewriteRows_;
};

// ---- Writes ------------------------------------------------------------------------

void WriteThroughEngine(benchmark::State& state, bool proc, const char* table,
                        const std::u16string& name) {
  // `table` is the server's name, used for truncating, and `name` the one the client writes to.
  // They must mean the same table, or the write would meet rows left by an earlier repetition.
  Setup& setup = Setup::Get();
  // Fetched before the loop, so building a million rows is not timed.
  const DataTable& rows = setup.WriteRows(name);
  for (auto _ : state) {
    state.PauseTiming();
    setup.Empty(table);
    // Taken while the clock is stopped; exactly one more commit is expected after the write.
    int commits = setup.outcomes().commits;
    state.ResumeTiming();
    setup.client().WriteArch(rows, proc, u"WRITE_ARCH");
    state.PauseTiming();
    // A block that failed would look like a fast one, so it is reported as an error instead of a
    // time.
    if (setup.outcomes().commits != commits + 1 || setup.outcomes().errors != 0) {
      state.SkipWithError(("the block did not commit: " + setup.outcomes().last).c_str());
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kWriteRows);
}

void BM_WriteArch_NewRows(benchmark::State& state) {
  WriteThroughEngine(state, false, "bench_write", u"BENCH_WRITE");
}
void BM_WriteArch_Procedure(benchmark::State& state) {
  WriteThroughEngine(state, true, "bench_write", u"BENCH_WRITE");
}
// ARCH raises an event per value written.
void BM_WriteArch_Procedure_WithEvents(benchmark::State& state) {
  WriteThroughEngine(state, true, "arch", u"ARCH");
}

void BM_Raw_CopyBinary(benchmark::State& state) {
  Setup& setup = Setup::Get();
  // Encoded before the loop: the raw side is timed for sending the stream, not for building it.
  const std::string data = CopyStream();
  for (auto _ : state) {
    state.PauseTiming();
    setup.Empty("bench_raw");
    state.ResumeTiming();
    // The transaction's start and its commit are both timed, so the cost of making the rows
    // durable is included.
    Exec(setup.raw(), "BEGIN");
    Copy(setup.raw(), "COPY bench_raw (id, dt, val, state) FROM STDIN (FORMAT binary)", data);
    Exec(setup.raw(), "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kWriteRows);
}

// The same rows through a temporary staging table and one upsert into
// `table`, emptied before each write as the engine's side is.
void RawStagingUpsert(benchmark::State& state, const std::string& table) {
  Setup& setup = Setup::Get();
  const std::string data = CopyStream();
  // The table lives as long as the raw session, so later repetitions and the rewrite benchmark
  // find it already there. Each commit empties it, which means the COPY and the INSERT must share
  // one transaction: committed alone, the COPY would leave nothing to insert.
  Exec(setup.raw(),
       "CREATE TEMPORARY TABLE IF NOT EXISTS stage (id integer, dt timestamptz, val double "
       "precision, state integer) ON COMMIT DELETE ROWS");
  for (auto _ : state) {
    state.PauseTiming();
    setup.Empty(table);
    state.ResumeTiming();
    Exec(setup.raw(), "BEGIN");
    Copy(setup.raw(), "COPY stage (id, dt, val, state) FROM STDIN (FORMAT binary)", data);
    // ON CONFLICT DO UPDATE fails if one statement proposes the same key twice, so it depends on
    // the stream having unique (id, dt) pairs. As the target was just emptied, the update branch
    // is not taken here.
    Exec(setup.raw(), "INSERT INTO " + table +
                          " (id, dt, val, state) SELECT id, dt, val, state FROM stage "
                          "ON CONFLICT (id, dt) DO UPDATE SET val = EXCLUDED.val, state = "
                          "EXCLUDED.state");
    Exec(setup.raw(), "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kWriteRows);
}

// The same rows by one binary COPY into the evented `arch`: every value
// new, the fastest way a client stores them with their events.
void BM_Raw_CopyBinary_WithEvents(benchmark::State& state) {
  Setup& setup = Setup::Get();
  const std::string data = CopyStream();
  for (auto _ : state) {
    state.PauseTiming();
    setup.Empty("arch");
    state.ResumeTiming();
    Exec(setup.raw(), "BEGIN");
    Copy(setup.raw(), "COPY arch (id, dt, val, state) FROM STDIN (FORMAT binary)", data);
    Exec(setup.raw(), "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kWriteRows);
}

// Makes `table` hold every value of the rewritten block: stored before the
// first repetition, vacuumed (of the versions the last one replaced)
// before each other.
void HoldRewriteRows(const std::string& table) {
  Setup& setup = Setup::Get();
  // Remembers which tables are filled across benchmarks and repetitions. With three repetitions of
  // one iteration, a table is filled once and vacuumed twice.
  static std::vector<std::string> holding;
  if (std::find(holding.begin(), holding.end(), table) != holding.end()) {
    // VACUUM cannot run inside a transaction block, so it is sent on its own.
    Exec(setup.super(), "VACUUM " + table);
    return;
  }
  holding.push_back(table);
  Copy(setup.super(), "COPY " + table + " (id, dt, val, state) FROM STDIN (FORMAT binary)",
       CopyStream(kRewriteRows));
}

// WRITE_ARCH of a block whose every value is stored: the COPY into the
// archive meets a stored key at the first row, and the block is upserted.
void BM_WriteArch_Procedure_Rewrite(benchmark::State& state) {
  Setup& setup = Setup::Get();
  const DataTable& rows = setup.WriteRows(u"BENCH_REWRITE", kRewriteRows);
  for (auto _ : state) {
    state.PauseTiming();
    HoldRewriteRows("bench_rewrite");
    int commits = setup.outcomes().commits;
    state.ResumeTiming();
    setup.client().WriteArch(rows, true, u"WRITE_ARCH");
    state.PauseTiming();
    if (setup.outcomes().commits != commits + 1 || setup.outcomes().errors != 0) {
      state.SkipWithError(("the block did not commit: " + setup.outcomes().last).c_str());
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRewriteRows);
}

void BM_Raw_StagingUpsert_Rewrite(benchmark::State& state) {
  Setup& setup = Setup::Get();
  const std::string data = CopyStream(kRewriteRows);
  Exec(setup.raw(),
       "CREATE TEMPORARY TABLE IF NOT EXISTS stage (id integer, dt timestamptz, val double "
       "precision, state integer) ON COMMIT DELETE ROWS");
  for (auto _ : state) {
    state.PauseTiming();
    HoldRewriteRows("bench_rewrite_raw");
    state.ResumeTiming();
    Exec(setup.raw(), "BEGIN");
    Copy(setup.raw(), "COPY stage (id, dt, val, state) FROM STDIN (FORMAT binary)", data);
    // Every key conflicts here. The new values equal the stored ones, yet PostgreSQL still writes
    // a new version of each of the 100,000 rows.
    Exec(setup.raw(),
         "INSERT INTO bench_rewrite_raw (id, dt, val, state) SELECT id, dt, val, state FROM stage "
         "ON CONFLICT (id, dt) DO UPDATE SET val = EXCLUDED.val, state = EXCLUDED.state");
    Exec(setup.raw(), "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kRewriteRows);
}

void BM_Raw_StagingUpsert(benchmark::State& state) { RawStagingUpsert(state, "bench_raw"); }
// Into the evented `arch`: the server's event triggers run as for the engine.
void BM_Raw_StagingUpsert_WithEvents(benchmark::State& state) { RawStagingUpsert(state, "arch"); }

// ---- Reads -------------------------------------------------------------------------

void FillReadTables() {
  // Both sides of each read comparison call this, and whichever comes first does the filling, so a
  // filtered run also finds its data.
  static bool filled = false;
  if (filled) return;
  filled = true;
  PGconn* raw = Setup::Get().super();
  // One id with a value for each second: i from 0 to 999,999, value i * 0.5, state alternating
  // between 0 and 1.
  Exec(raw, "INSERT INTO bench_range SELECT 1, to_timestamp(" + std::to_string(kStart) +
                " + i), i * 0.5, i % 2 FROM generate_series(0, " + std::to_string(kRangeRows - 1) +
                ") i");
  // Each id gets ten values a minute apart. Id 7 holds 7 to 16 at kStart + 0 to kStart + 540, so a
  // look-up at kStart + 300 finds k = 5, the value 12.
  Exec(raw, "INSERT INTO bench_lookup SELECT id, to_timestamp(" + std::to_string(kStart) +
                " + k * 60), id + k, 0 FROM generate_series(1, " + std::to_string(kLookupIds) +
                ") id, generate_series(0, " + std::to_string(kValuesPerLookupId - 1) + ") k");
  // Gives the planner statistics and does the first-visit upkeep of freshly inserted rows now, so
  // that the first benchmark to read them does not pay for it.
  Exec(raw, "VACUUM ANALYZE bench_range");
  Exec(raw, "VACUUM ANALYZE bench_lookup");
}

void BM_ProcQueryPeriod(benchmark::State& state) {
  FillReadTables();
  // Both ends are meant inclusively, hence the - 1: seconds 0 to 999,999 after kStart are
  // 1,000,000 values.
  orvelnet_bench::ProcQueryPeriodRead(state, Setup::Get().client(), kStart, kStart + kRangeRows - 1,
                                      kRangeRows, u"BENCH_RANGE");
}

void BM_Raw_RangeBinary(benchmark::State& state) {
  FillReadTables();
  PGconn* raw = Setup::Get().raw();
  // No parameter types are given, so the server infers them: integer for $1 from the id column,
  // timestamptz for the bounds and bigint for LIMIT. The byte lengths 4, 8, 8, 8 below must agree
  // with that.
  Check(raw, PQprepare(raw, "range",
                       "SELECT id, dt, val, state FROM bench_range WHERE id = $1 AND dt >= $2 "
                       "AND dt <= $3 ORDER BY dt LIMIT $4",
                       0, nullptr));
  for (auto _ : state) {
    Exec(raw, "BEGIN");
    std::string b, e;
    Put64(b, std::uint64_t((kStart - kPgEpoch) * 1'000'000));
    Put64(e, std::uint64_t((kStart + kRangeRows - 1 - kPgEpoch) * 1'000'000));
    std::string i1, l;
    Put32(i1, 1);
    Put64(l, kRangeRows);
    // These pointers refer to the strings above, which must stay alive and unchanged until the
    // statement has been executed.
    const char* values[] = {i1.data(), b.data(), e.data(), l.data()};
    int lengths[] = {4, 8, 8, 8};
    int formats[] = {1, 1, 1, 1};
    // The final 1 asks for binary results, which Get32 and Get64 below depend on.
    Result result = Check(raw, PQexecPrepared(raw, "range", 4, values, lengths, formats, 1));
    int rows = PQntuples(result.get());
    std::vector<std::int32_t> ids(static_cast<std::size_t>(rows)),
        states(static_cast<std::size_t>(rows));
    std::vector<std::int64_t> times(static_cast<std::size_t>(rows));
    std::vector<double> vals(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      auto i = std::size_t(r);
      ids[i] = std::int32_t(Get32(PQgetvalue(result.get(), r, 0)));
      // Turns server microseconds back into Unix seconds: 653,315,200,000,000 / 1,000,000 +
      // 946,684,800 = 1,600,000,000.
      times[i] = std::int64_t(Get64(PQgetvalue(result.get(), r, 1))) / 1'000'000 + kPgEpoch;
      // A null value has no bytes to decode, so it is checked first and stored as 0.
      vals[i] = PQgetisnull(result.get(), r, 2)
                    ? 0
                    : std::bit_cast<double>(Get64(PQgetvalue(result.get(), r, 2)));
      states[i] = std::int32_t(Get32(PQgetvalue(result.get(), r, 3)));
    }
    Exec(raw, "COMMIT");
    if (rows != kRangeRows) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(vals.data());
  }
  // A prepared statement lasts for the session, and this function runs more than once on the same
  // connection. Without this the next PQprepare under that name would fail.
  Exec(raw, "DEALLOCATE range");
  state.SetItemsProcessed(state.iterations() * kRangeRows);
}

std::vector<std::int32_t> LookupIds() { return orvelnet_bench::ScatteredIds(kLookupIds); }

void BM_ProcQuery_10000Ids(benchmark::State& state) {
  FillReadTables();
  orvelnet_bench::ProcQueryLookups(state, Setup::Get().client(), LookupIds(), kStart + 300,
                                   u"BENCH_LOOKUP");
}

void BM_Raw_10000LatestValues(benchmark::State& state) {
  FillReadTables();
  PGconn* raw = Setup::Get().raw();
  // The two unnest calls run side by side and pair the n-th id with the n-th time; the ordinality
  // n restores the request order at the end. The cross join drops an id that has no value at or
  // before its time, which the row count check would reveal.
  Check(raw, PQprepare(raw, "latest",
                       "SELECT v.id, v.dt, v.val, v.state FROM ROWS FROM (unnest($1::bigint[]), "
                       "unnest($2::timestamptz[])) WITH ORDINALITY AS l(id, dt, n) CROSS JOIN "
                       "LATERAL (SELECT * FROM bench_lookup t WHERE t.id = l.id AND t.dt <= l.dt "
                       "ORDER BY t.dt DESC LIMIT 1) v ORDER BY l.n",
                       0, nullptr));
  const std::vector<std::int32_t> ids = LookupIds();
  for (auto _ : state) {
    // Arrays in binary form, as one would send them.
    std::string idArray, dtArray;
    // The array header: one dimension, no nulls, the element type, the element count and a lower
    // bound of 1.
    for (std::string* a : {&idArray, &dtArray}) {
      Put32(*a, 1);
      Put32(*a, 0);
      // The type ids of bigint and timestamptz; they must match the casts in the statement.
      Put32(*a, a == &idArray ? 20 : 1184);
      Put32(*a, std::uint32_t(ids.size()));
      Put32(*a, 1);
    }
    for (std::int32_t id : ids) {
      // Each element carries its own length. With the 20-byte header, 10,000 ids make 120,020
      // bytes per array.
      Put32(idArray, 8);
      Put64(idArray, std::uint64_t(id));
      Put32(dtArray, 8);
      Put64(dtArray, std::uint64_t((kStart + 300 - kPgEpoch) * 1'000'000));
    }
    const char* values[] = {idArray.data(), dtArray.data()};
    // Binary values contain zero bytes, so their lengths have to be passed explicitly.
    int lengths[] = {int(idArray.size()), int(dtArray.size())};
    int formats[] = {1, 1};
    Exec(raw, "BEGIN");
    Result result = Check(raw, PQexecPrepared(raw, "latest", 2, values, lengths, formats, 1));
    int rows = PQntuples(result.get());
    std::vector<double> vals(static_cast<std::size_t>(rows));
    std::vector<std::int32_t> outIds(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      outIds[std::size_t(r)] = std::int32_t(Get32(PQgetvalue(result.get(), r, 0)));
      // No null check is needed, because FillReadTables stores id + k in every row.
      vals[std::size_t(r)] = std::bit_cast<double>(Get64(PQgetvalue(result.get(), r, 2)));
    }
    Exec(raw, "COMMIT");
    if (std::size_t(rows) != ids.size()) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(vals.data());
  }
  Exec(raw, "DEALLOCATE latest");
  state.SetItemsProcessed(state.iterations() * kLookupIds);
}

constexpr int kRepetitions = 3;

// One iteration per repetition fixes each write benchmark at a single full write, instead of
// letting the library choose a count.
BENCHMARK(BM_Raw_CopyBinary)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WriteArch_NewRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Raw_StagingUpsert)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WriteArch_Procedure)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WriteArch_Procedure_WithEvents)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_Raw_StagingUpsert_WithEvents)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_Raw_CopyBinary_WithEvents)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_WriteArch_Procedure_Rewrite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_Raw_StagingUpsert_Rewrite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
// The reads change nothing on the server, so the library is free to choose how many iterations to
// run.
BENCHMARK(BM_Raw_RangeBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcQueryPeriod)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raw_10000LatestValues)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcQuery_10000Ids)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The benchmarks below are given as strings, which the compiler does not check: renaming a
// function means changing its entry here too. Without a server the program ends with code 2 before
// any benchmark, and so before Setup is built.
int main(int argc, char** argv) {
  if (!orvelnet_bench::ServerGiven("server_bench", argv[0])) return 2;
  const std::string write = "server: `WriteArch` of 1,000,000 rows ";
  // Wall time: the work is the server's, in another process.
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {
          {"server.write_rows", write + "as new rows, archive without events",
           "raw binary `COPY` in one transaction", "BM_WriteArch_NewRows", "BM_Raw_CopyBinary",
           1.3},
          {"server.write_proc", write + "by `WRITE_ARCH`, archive without events",
           "raw `COPY` into a temporary table, then `INSERT ... ON CONFLICT DO UPDATE`",
           "BM_WriteArch_Procedure", "BM_Raw_StagingUpsert", 1.3},
          // What the events themselves cost (their log rows, numbering and
          // signed copies), which no engine can skip; the evented write is
          // held to a goal against raw writes doing the same work below.
          {"server.write_evented", write + "by `WRITE_ARCH` into the evented `arch`",
           "the same write into an archive without events", "BM_WriteArch_Procedure_WithEvents",
           "BM_WriteArch_Procedure", std::nullopt},
          {"server.write_evented_raw", write + "by `WRITE_ARCH` into the evented `arch`",
           "raw `COPY` into a temporary table, then `INSERT ... ON CONFLICT DO UPDATE` into "
           "`arch`",
           "BM_WriteArch_Procedure_WithEvents", "BM_Raw_StagingUpsert_WithEvents", 1.10},
          {"server.write_evented_copy", write + "by `WRITE_ARCH` into the evented `arch`",
           "raw binary `COPY` into `arch` (every value new)", "BM_WriteArch_Procedure_WithEvents",
           "BM_Raw_CopyBinary_WithEvents", 1.20},
          {"server.write_rewrite",
           "server: `WriteArch` by `WRITE_ARCH` of 100,000 rows all stored already",
           "raw `COPY` into a temporary table, then `INSERT ... ON CONFLICT DO UPDATE`",
           "BM_WriteArch_Procedure_Rewrite", "BM_Raw_StagingUpsert_Rewrite", 1.20},
          {"server.range", "server: `ProcQueryPeriod` of 1,000,000 values",
           "a prepared select with binary results into four typed vectors", "BM_ProcQueryPeriod",
           "BM_Raw_RangeBinary", 1.3},
          {"server.lookups", "server: 10,000 `READ_ARCH` look-ups in one `ProcQuery`",
           "the same `unnest` + `LATERAL` statement", "BM_ProcQuery_10000Ids",
           "BM_Raw_10000LatestValues", 1.3},
      },
      {.repetitions = kRepetitions, .clock = orvelnet_bench::Clock::Real});
}
