// The local engine beside raw SQLite on the identical schema, in one run:
// archive writes (WRITE_ARCH and new rows against prepared inserts in one
// transaction), a 1,000,000-value range read through ProcQueryPeriod against
// a prepared select into typed vectors, and 10,000 READ_ARCH look-ups against
// the same latest-value query. Both sides use the same file, journal (WAL),
// synchronous setting and batching; the engine's side runs through the whole
// library (ORVELNet over zelmde-local), the raw side through sqlite3 alone.
// Rows without a goal split the reads: the engine alone by its native calls,
// and the floor of its design done on raw SQLite (every cell collected
// before it is handed over, then read once more).
//
// Every write, ours and the raw one, goes into the same table, dropped and
// made anew before it with the log checkpointed and truncated: each starts
// from the same file (the pages of the last write free for reuse), the same
// empty log and the same settings, whichever side ran before it. The raw
// connection is SQLite's default, serialized: it locks per call, as the
// engine locks its object per native call; both may be called from any
// thread.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/archive_lookups.h"
#include "bench/common/block_outcomes.h"
#include "bench/common/ratio_reporter.h"
#include "orvelnet/client/orvel_net.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "tests/support/temp_database.h"

namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;

constexpr int kWriteRows = 1'000'000;
constexpr int kWriteIds = 100;         // rows arrive time by time, 100 ids each
constexpr int kRangeRows = 1'000'000;  // one id's values for the range read
constexpr int kLookupIds = 10'000;     // ids for the latest-value look-ups
constexpr int kValuesPerLookupId = 10;
constexpr std::int64_t kStart = 1'600'000'000;
constexpr const char* kWriteTable = "BENCH_WRITE";  // both sides' writes, see above

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
}

// Counts what the library reports, so a benchmark can prove its block committed.
using Outcomes = orvelnet_bench::BlockOutcomes;

// One database for the whole run: the engine's client (a writer) and a raw
// connection to the same file.
class Setup {
 public:
  static Setup& Get() {
    static Setup setup;
    return setup;
  }

  ORVELNetLib::ORVELNet& client() { return *client_; }
  sqlite3* raw() const { return raw_; }
  const std::filesystem::path& file() const { return database_.File(); }
  Outcomes& outcomes() { return *outcomes_; }

  // Empties (drops and recreates) an archive table, and checkpoints the log
  // so that no run pays for the one before it.
  void FreshArchive(const std::string& name) {
    Exec(raw_, "DROP TABLE IF EXISTS " + name);
    Exec(raw_, "PRAGMA wal_checkpoint(TRUNCATE)");
    zelmde_engine::CreateArchiveTable(file(), name, false);
  }

  // The rows every write benchmark writes, as the host hands them over.
  const DataTable& WriteRows(const std::u16string& tableName) {
    if (!rows_) {
      rows_ = std::make_unique<DataTable>(tableName);
      rows_->Columns().Add(u"ID", CellType::Int32);
      rows_->Columns().Add(u"DT", CellType::DateTime);
      rows_->Columns().Add(u"VAL", CellType::Double);
      rows_->Columns().Add(u"STATE", CellType::Int32);
      rows_->Reserve(kWriteRows);
      for (int i = 0; i < kWriteRows; ++i) {
        auto row = rows_->NewRow();
        row.Set(0, static_cast<std::int32_t>(i % kWriteIds + 1));
        row.Set(1, client_->UnixTimeToDateTime(kStart + i / kWriteIds));
        row.Set(2, i * 0.25);
        row.Set(3, static_cast<std::int32_t>(i % 3));
      }
    }
    rows_->SetTableName(tableName);
    return *rows_;
  }

 private:
  Setup() : database_(test_support::TempDatabase::Passwords::Plain(), "orvelnet-bench") {
    outcomes_ = std::make_shared<Outcomes>();
    subscription_ = orvel_base::Listen(outcomes_);
    client_ = database_.Connect("writer", 4);
    if (!client_) throw std::runtime_error("no session");
    Check(nullptr, sqlite3_open_v2(file().c_str(), &raw_, SQLITE_OPEN_READWRITE, nullptr));
    sqlite3_busy_timeout(raw_, 5000);
    // The engine's connections use these settings; the raw one the same.
    Exec(raw_, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
  }
  ~Setup() {
    client_->CloseSession();
    sqlite3_close_v2(raw_);
  }

  test_support::TempDatabase database_;  // first: its folder goes last
  std::shared_ptr<Outcomes> outcomes_;
  orvel_base::Subscription subscription_;
  std::unique_ptr<ORVELNetLib::ORVELNet> client_;
  sqlite3* raw_ = nullptr;
  std::unique_ptr<DataTable> rows_;
};

// ---- Writes ----------------------------------------------------------------

void WriteThroughEngine(benchmark::State& state, bool proc) {
  Setup& setup = Setup::Get();
  const DataTable& rows = setup.WriteRows(u"BENCH_WRITE");
  for (auto _ : state) {
    state.PauseTiming();
    setup.FreshArchive(kWriteTable);
    int commits = setup.outcomes().commits;
    state.ResumeTiming();
    setup.client().WriteArch(rows, proc, u"WRITE_ARCH");
    state.PauseTiming();
    if (setup.outcomes().commits != commits + 1 || setup.outcomes().errors != 0) {
      state.SkipWithError("the block did not commit");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kWriteRows);
}

void BM_WriteArch_Procedure(benchmark::State& state) { WriteThroughEngine(state, true); }
void BM_WriteArch_NewRows(benchmark::State& state) { WriteThroughEngine(state, false); }

// A raw connection opened as the engine opens the connection of its
// database client object: no SQLite mutexes (one thread uses it) and the
// same settings, on the same file. The look-ups' raw side; and, for reading
// only, a write side: the engine locks its object once per native call, as
// the serialized connection does per SQLite call, so the write goals compare
// with that one.
// Made after the Setup, so closed before its database goes.
sqlite3* UnlockedConnection() {
  static const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db = [] {
    sqlite3* opened = nullptr;
    int rc = sqlite3_open_v2(Setup::Get().file().c_str(), &opened,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(opened, &sqlite3_close_v2);
    Check(opened, rc);
    sqlite3_busy_timeout(opened, 5000);
    Exec(opened, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    return owned;
  }();
  return db.get();
}

// The same values, converted beforehand, bound into one prepared insert on
// `db`; `verb` is INSERT, or INSERT OR REPLACE as WRITE_ARCH's own statement.
void RawInserts(benchmark::State& state, sqlite3* db, const std::string& verb = "INSERT") {
  Setup& setup = Setup::Get();
  std::vector<std::int32_t> ids(kWriteRows), states(kWriteRows);
  std::vector<std::int64_t> times(kWriteRows);
  std::vector<double> values(kWriteRows);
  for (int i = 0; i < kWriteRows; ++i) {
    ids[i] = i % kWriteIds + 1;
    times[i] = kStart + i / kWriteIds;
    values[i] = i * 0.25;
    states[i] = i % 3;
  }
  for (auto _ : state) {
    state.PauseTiming();
    setup.FreshArchive(kWriteTable);
    state.ResumeTiming();
    sqlite3_stmt* insert = nullptr;
    Check(db, sqlite3_prepare_v2(db,
                                 (verb + " INTO " + std::string(kWriteTable) +
                                  " (ID, DT, VAL, STATE) VALUES (?1, ?2, ?3, ?4)")
                                     .c_str(),
                                 -1, &insert, nullptr));
    Exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < kWriteRows; ++i) {
      sqlite3_bind_int(insert, 1, ids[i]);
      sqlite3_bind_int64(insert, 2, times[i]);
      sqlite3_bind_double(insert, 3, values[i]);
      sqlite3_bind_int(insert, 4, states[i]);
      Check(db, sqlite3_step(insert));
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
  }
  state.SetItemsProcessed(state.iterations() * kWriteRows);
}

void BM_Raw_PreparedInsert(benchmark::State& state) { RawInserts(state, Setup::Get().raw()); }
// The statement WRITE_ARCH prepares (a stored key is replaced): what SQLite
// itself adds to a plain insert, apart from the engine.
void BM_Raw_PreparedReplace(benchmark::State& state) {
  RawInserts(state, Setup::Get().raw(), "INSERT OR REPLACE");
}
void BM_Raw_PreparedInsert_NoMutex(benchmark::State& state) {
  RawInserts(state, UnlockedConnection());
}

// The default archive ARCH raises an event per row written: what that costs
// (the row engine.write_events_alone sets it beside the unevented write).
// Its log keeps the newest 100,000 events (ZELMDE_LOCAL_EVENT_KEEP), so of
// the million the block raises, the log rows of the newest tenth are
// written.
void BM_WriteArch_Procedure_WithEvents(benchmark::State& state) {
  Setup& setup = Setup::Get();
  const DataTable& rows = setup.WriteRows(u"ARCH");
  for (auto _ : state) {
    state.PauseTiming();
    Exec(setup.raw(), "DELETE FROM ARCH; DELETE FROM ZELMDE_EVENTS");
    Exec(setup.raw(), "PRAGMA wal_checkpoint(TRUNCATE)");
    state.ResumeTiming();
    setup.client().WriteArch(rows, true, u"WRITE_ARCH");
  }
  state.SetItemsProcessed(state.iterations() * kWriteRows);
}

// ---- Reads -----------------------------------------------------------------

void FillReadTables() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  Setup& setup = Setup::Get();
  sqlite3* db = setup.raw();
  setup.FreshArchive("BENCH_RANGE");
  setup.FreshArchive("BENCH_LOOKUP");
  Exec(db, "BEGIN IMMEDIATE");
  sqlite3_stmt* insert = nullptr;
  Check(db, sqlite3_prepare_v2(db, "INSERT INTO BENCH_RANGE VALUES (?1, ?2, ?3, ?4)", -1, &insert,
                               nullptr));
  for (int i = 0; i < kRangeRows; ++i) {
    sqlite3_bind_int(insert, 1, 1);
    sqlite3_bind_int64(insert, 2, kStart + i);
    sqlite3_bind_double(insert, 3, i * 0.5);
    sqlite3_bind_int(insert, 4, i % 2);
    Check(db, sqlite3_step(insert));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(db, sqlite3_prepare_v2(db, "INSERT INTO BENCH_LOOKUP VALUES (?1, ?2, ?3, ?4)", -1, &insert,
                               nullptr));
  for (int id = 1; id <= kLookupIds; ++id) {
    for (int k = 0; k < kValuesPerLookupId; ++k) {
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int64(insert, 2, kStart + k * 60);
      sqlite3_bind_double(insert, 3, id + k);
      sqlite3_bind_int(insert, 4, 0);
      Check(db, sqlite3_step(insert));
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

void BM_ProcQueryPeriod(benchmark::State& state) {
  FillReadTables();
  orvelnet_bench::ProcQueryPeriodRead(state, Setup::Get().client(), kStart, kStart + kRangeRows - 1,
                                      kRangeRows, u"BENCH_RANGE");
}

void BM_Raw_RangeIntoVectors(benchmark::State& state) {
  FillReadTables();
  sqlite3* db = Setup::Get().raw();
  sqlite3_stmt* select = nullptr;
  Check(db, sqlite3_prepare_v2(db,
                               "SELECT ID, DT, VAL, STATE FROM BENCH_RANGE WHERE ID = ?1"
                               " AND DT >= ?2 AND DT <= ?3 ORDER BY DT LIMIT ?4",
                               -1, &select, nullptr));
  for (auto _ : state) {
    std::vector<std::int32_t> ids, states;
    std::vector<std::int64_t> times;
    std::vector<double> values;
    sqlite3_bind_int(select, 1, 1);
    sqlite3_bind_double(select, 2, static_cast<double>(kStart));
    sqlite3_bind_double(select, 3, static_cast<double>(kStart + kRangeRows - 1));
    sqlite3_bind_int(select, 4, kRangeRows);
    while (sqlite3_step(select) == SQLITE_ROW) {
      ids.push_back(sqlite3_column_int(select, 0));
      times.push_back(sqlite3_column_int64(select, 1));
      values.push_back(sqlite3_column_double(select, 2));
      states.push_back(sqlite3_column_int(select, 3));
    }
    sqlite3_reset(select);
    if (values.size() != static_cast<std::size_t>(kRangeRows)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(values.data());
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kRangeRows);
}

// The floor of the engine's design on raw SQLite (reading only, no goal): a
// column's type is settled from all its values before any is handed over,
// so every cell is collected first (its value class and its 8-byte value,
// as the engine's collector keeps them), then read once more, class
// checked, into the typed vectors. On a connection opened as the engine
// opens its own (no SQLite mutexes; the range's baseline has them).
struct CollectedColumns {
  std::vector<std::uint64_t> slots[4];
  std::vector<std::uint8_t> classes[4];

  // With huge pages asked for the room, as the engine's collector does.
  void Reserve(std::size_t rows) {
    for (int c = 0; c < 4; ++c) {
      slots[c].reserve(rows);
      classes[c].reserve(rows);
      PreferHugePages(slots[c].data(), slots[c].capacity() * sizeof(std::uint64_t));
      PreferHugePages(classes[c].data(), classes[c].capacity());
    }
  }
  static void PreferHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    auto end = begin + bytes;
    begin += std::uintptr_t{256} << 10;  // beyond the first 256 KB, as the engine asks
    begin = (begin + kHuge - 1) & ~(kHuge - 1);
    end &= ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  void AddRow(sqlite3_stmt* stmt) {
    for (int c = 0; c < 4; ++c) {
      sqlite3_value* value = sqlite3_column_value(stmt, c);
      int type = sqlite3_value_type(value);
      std::uint64_t bits = 0;
      if (type == SQLITE_FLOAT) {
        double real = sqlite3_value_double(value);
        std::memcpy(&bits, &real, sizeof bits);
      } else if (type == SQLITE_INTEGER) {
        bits = static_cast<std::uint64_t>(sqlite3_value_int64(value));
      }
      slots[c].push_back(bits);
      classes[c].push_back(static_cast<std::uint8_t>(type));
    }
  }
  // The hand-over: one read per cell, integers for ID, DT and STATE, a
  // double for VAL.
  void ReadInto(std::vector<std::int32_t>& ids, std::vector<std::int32_t>& times,
                std::vector<double>& values, std::vector<std::int32_t>& states) const {
    const std::size_t rows = slots[0].size();
    ids.resize(rows);
    times.resize(rows);
    values.resize(rows);
    states.resize(rows);
    auto whole = [&](int c, std::size_t r) {
      return classes[c][r] == SQLITE_INTEGER ? static_cast<std::int32_t>(slots[c][r]) : 0;
    };
    for (std::size_t r = 0; r < rows; ++r) {
      ids[r] = whole(0, r);
      times[r] = whole(1, r);
      double real = 0;
      if (classes[2][r] == SQLITE_FLOAT) std::memcpy(&real, &slots[2][r], sizeof real);
      values[r] = real;
      states[r] = whole(3, r);
    }
  }
};

void BM_Raw_RangeCollectedFirst(benchmark::State& state) {
  FillReadTables();
  sqlite3* db = UnlockedConnection();
  sqlite3_stmt* select = nullptr;
  Check(db, sqlite3_prepare_v2(db,
                               "SELECT ID, DT, VAL, STATE FROM BENCH_RANGE WHERE ID = ?1"
                               " AND DT >= ?2 AND DT <= ?3 ORDER BY DT LIMIT ?4",
                               -1, &select, nullptr));
  for (auto _ : state) {
    CollectedColumns collected;
    collected.Reserve(kRangeRows);
    sqlite3_bind_int(select, 1, 1);
    sqlite3_bind_double(select, 2, static_cast<double>(kStart));
    sqlite3_bind_double(select, 3, static_cast<double>(kStart + kRangeRows - 1));
    sqlite3_bind_int(select, 4, kRangeRows);
    while (sqlite3_step(select) == SQLITE_ROW) collected.AddRow(select);
    sqlite3_reset(select);
    std::vector<std::int32_t> ids, times, states;
    std::vector<double> values;
    collected.ReadInto(ids, times, values, states);
    if (values.size() != static_cast<std::size_t>(kRangeRows)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(values.data());
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kRangeRows);
}

// The engine alone: the same read through the native calls, its cells read
// into typed vectors as the raw side does (no table of the library).
// An archive answer (ID, DT, VAL, STATE) read by native calls into four
// typed vectors, as a host without the library would read it.
struct ArchiveColumns {
  std::vector<std::int32_t> ids, times, states;
  std::vector<double> values;
};
ArchiveColumns ReadArchiveColumns(MDArray* arr) {
  MDRField* fields[4];
  for (std::uint32_t f = 0; f < 4; ++f) MDRTypFldN(&arr->Type, f, &fields[f]);
  const auto count = static_cast<std::size_t>(MDARecCount(arr));
  ArchiveColumns out{std::vector<std::int32_t>(count), std::vector<std::int32_t>(count),
                     std::vector<std::int32_t>(count), std::vector<double>(count)};
  for (std::size_t i = 0; i < count; ++i) {
    MDRData* rec = MDARec(arr, 0, static_cast<std::int32_t>(i));
    MDRGetAsInt(fields[0], rec, &out.ids[i]);
    MDRGetAsUnixDT(fields[1], rec, &out.times[i]);
    MDRGetAsDouble(fields[2], rec, &out.values[i]);
    MDRGetAsInt(fields[3], rec, &out.states[i]);
  }
  return out;
}

void BM_Native_RangeIntoVectors(benchmark::State& state) {
  FillReadTables();
  std::uint32_t obj = Setup::Get().client().ObjId;
  for (auto _ : state) {
    MDArray* arr = nullptr;
    MDACreate(&arr);
    mMDBCliBlockBeg(obj, 0);
    mMDBCliProc(obj, "READ_ARCH_RANGE", "NAME=READ_ARCH\r\nTABLE_NAME=BENCH_RANGE", arr, false,
                false);
    mMDBCliFldInt(obj, "ID", 1);
    mMDBCliFldDouble(obj, "DT_BEG", static_cast<double>(kStart));
    mMDBCliFldDouble(obj, "DT_END", static_cast<double>(kStart + kRangeRows - 1));
    mMDBCliFldInt(obj, "LIM", kRangeRows);
    mMDBCliPost(obj);
    mMDBCliBlockEnd(obj, true, true);
    ArchiveColumns read = ReadArchiveColumns(arr);
    MDADestroy(arr);
    if (read.values.size() != kRangeRows) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(read.values.data());
  }
  state.SetItemsProcessed(state.iterations() * kRangeRows);
}

std::vector<std::int32_t> LookupIds() { return orvelnet_bench::ScatteredIds(kLookupIds); }

constexpr const char* kLatestValue =
    "SELECT ID, DT, VAL, STATE FROM BENCH_LOOKUP WHERE ID = ?1"
    " AND DT <= ?2 ORDER BY DT DESC LIMIT 1";

// Every look-up benchmark makes one untimed pass first: a write benchmark
// run before it leaves both connections' page caches cold, and whichever
// side ran next would pay for that.

void BM_ProcQuery_10000Ids(benchmark::State& state) {
  FillReadTables();
  auto& client = Setup::Get().client();
  const std::vector<std::int32_t> ids = LookupIds();
  benchmark::DoNotOptimize(client.ProcQuery(ids, kStart + 300, u"BENCH_LOOKUP"));
  orvelnet_bench::ProcQueryLookups(state, client, ids, kStart + 300, u"BENCH_LOOKUP");
}

// Both sides read the table FillReadTables made, with the same query plan (a
// search of the primary key, ID=? AND DT<?).
void BM_Raw_10000LatestValues(benchmark::State& state) {
  FillReadTables();
  sqlite3* db = UnlockedConnection();
  const std::vector<std::int32_t> ids = LookupIds();
  sqlite3_stmt* select = nullptr;
  Check(db, sqlite3_prepare_v2(db, kLatestValue, -1, &select, nullptr));
  auto readAll = [&] {
    std::vector<std::int32_t> out_ids, states;
    std::vector<std::int64_t> times;
    std::vector<double> values;
    Exec(db, "BEGIN");  // one read transaction, as the engine's block
    for (std::int32_t id : ids) {
      sqlite3_bind_int(select, 1, id);
      sqlite3_bind_int64(select, 2, kStart + 300);
      if (sqlite3_step(select) == SQLITE_ROW) {
        out_ids.push_back(sqlite3_column_int(select, 0));
        times.push_back(sqlite3_column_int64(select, 1));
        values.push_back(sqlite3_column_double(select, 2));
        states.push_back(sqlite3_column_int(select, 3));
      }
      sqlite3_reset(select);
    }
    Exec(db, "COMMIT");
    if (values.size() != ids.size()) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(values.data());
  };
  readAll();
  for (auto _ : state) readAll();
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kLookupIds);
}

// The engine alone: the same look-ups by the native calls the library makes
// (an ID and a DT field per id, one post), the cells read into typed vectors
// as the raw side does (no table of the library).
void BM_Native_10000Lookups(benchmark::State& state) {
  FillReadTables();
  std::uint32_t obj = Setup::Get().client().ObjId;
  const std::vector<std::int32_t> ids = LookupIds();
  auto readAll = [&] {
    MDArray* arr = nullptr;
    MDACreate(&arr);
    mMDBCliBlockBeg(obj, 0);
    mMDBCliProc(obj, "READ_ARCH", "TABLE_NAME=BENCH_LOOKUP", arr, false, false);
    for (std::int32_t id : ids) {
      mMDBCliFldInt(obj, "ID", id);
      mMDBCliFldUnixDT(obj, "DT", static_cast<std::int32_t>(kStart + 300));
    }
    mMDBCliPost(obj);
    mMDBCliBlockEnd(obj, true, true);
    ArchiveColumns read = ReadArchiveColumns(arr);
    MDADestroy(arr);
    if (read.values.size() != ids.size()) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(read.values.data());
  };
  readAll();
  for (auto _ : state) readAll();
  state.SetItemsProcessed(state.iterations() * kLookupIds);
}

// The floor of the engine's design for the look-ups on raw SQLite (reading
// only, no goal): the cells collected first and read once more, as in the
// range's floor, and the object's lock that each of the two native calls
// per id (its ID and its DT) takes.
void BM_Raw_LookupsCollectedFirst(benchmark::State& state) {
  FillReadTables();
  sqlite3* db = UnlockedConnection();
  const std::vector<std::int32_t> ids = LookupIds();
  sqlite3_stmt* select = nullptr;
  Check(db, sqlite3_prepare_v2(db, kLatestValue, -1, &select, nullptr));
  std::mutex object;
  auto readAll = [&] {
    CollectedColumns collected;
    collected.Reserve(ids.size());
    Exec(db, "BEGIN");
    for (std::int32_t id : ids) {
      for (int call = 0; call < 2; ++call) {
        std::lock_guard<std::mutex> lock(object);
        benchmark::ClobberMemory();
      }
      sqlite3_bind_int(select, 1, id);
      sqlite3_bind_int64(select, 2, kStart + 300);
      if (sqlite3_step(select) == SQLITE_ROW) collected.AddRow(select);
      sqlite3_reset(select);
    }
    Exec(db, "COMMIT");
    std::vector<std::int32_t> out_ids, times, states;
    std::vector<double> values;
    collected.ReadInto(out_ids, times, values, states);
    if (values.size() != ids.size()) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(values.data());
  };
  readAll();
  for (auto _ : state) readAll();
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kLookupIds);
}

// One block per look-up: what a host pays that asks for one id at a time.
void BM_ProcQuery_OneIdPerCall(benchmark::State& state) {
  FillReadTables();
  auto& client = Setup::Get().client();
  const std::vector<std::int32_t> ids = LookupIds();
  auto readAll = [&] {
    for (std::int32_t id : ids) {
      DataTable table = client.ProcQuery(std::span(&id, 1), kStart + 300, u"BENCH_LOOKUP");
      if (table.Rows().Count() != 1) state.SkipWithError("wrong row count");
      benchmark::DoNotOptimize(table);
    }
  };
  readAll();
  for (auto _ : state) readAll();
  state.SetItemsProcessed(state.iterations() * kLookupIds);
}

void BM_Raw_OneQueryPerLookup(benchmark::State& state) {
  FillReadTables();
  sqlite3* db = UnlockedConnection();
  const std::vector<std::int32_t> ids = LookupIds();
  sqlite3_stmt* select = nullptr;
  Check(db, sqlite3_prepare_v2(db, kLatestValue, -1, &select, nullptr));
  auto readAll = [&] {
    double sum = 0;
    for (std::int32_t id : ids) {
      sqlite3_bind_int(select, 1, id);
      sqlite3_bind_int64(select, 2, kStart + 300);
      if (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_double(select, 2);
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(sum);
  };
  readAll();
  for (auto _ : state) readAll();
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kLookupIds);
}

constexpr int kRepetitions = 5;
// The look-ups take milliseconds: more repetitions steady their medians.
constexpr int kLookupRepetitions = 9;

BENCHMARK(BM_Raw_PreparedInsert)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime();
BENCHMARK(BM_Raw_PreparedReplace)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime();
BENCHMARK(BM_Raw_PreparedInsert_NoMutex)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime();
BENCHMARK(BM_WriteArch_Procedure)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime();
BENCHMARK(BM_WriteArch_NewRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime();
BENCHMARK(BM_WriteArch_Procedure_WithEvents)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK(BM_Raw_RangeIntoVectors)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->UseRealTime();
BENCHMARK(BM_ProcQueryPeriod)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->UseRealTime();
BENCHMARK(BM_Raw_RangeCollectedFirst)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->UseRealTime();
BENCHMARK(BM_Native_RangeIntoVectors)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->UseRealTime();
BENCHMARK(BM_Raw_10000LatestValues)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kLookupRepetitions)
    ->UseRealTime();
BENCHMARK(BM_ProcQuery_10000Ids)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kLookupRepetitions)
    ->UseRealTime();
BENCHMARK(BM_Raw_LookupsCollectedFirst)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kLookupRepetitions)
    ->UseRealTime();
BENCHMARK(BM_Native_10000Lookups)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kLookupRepetitions)
    ->UseRealTime();
BENCHMARK(BM_Raw_OneQueryPerLookup)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kLookupRepetitions)
    ->UseRealTime();
BENCHMARK(BM_ProcQuery_OneIdPerCall)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kLookupRepetitions)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("ZELMDE_LOCAL_PWHASH", "min", 0);
  const std::string write = "local engine: `WriteArch` of 1,000,000 rows ";
  const std::string inserts = "prepared `INSERT`s in one SQLite transaction";
  // Wall time: the engine's work includes waiting on the file.
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {
          {"engine.write_proc", write + "by `WRITE_ARCH`, archive without events", inserts,
           "BM_WriteArch_Procedure", "BM_Raw_PreparedInsert", 1.15},
          {"engine.write_rows", write + "as new rows, archive without events", inserts,
           "BM_WriteArch_NewRows", "BM_Raw_PreparedInsert", 1.15},
          {"engine.write_proc_nomutex", write + "by `WRITE_ARCH`, archive without events",
           inserts + " on a connection without SQLite's mutexes", "BM_WriteArch_Procedure",
           "BM_Raw_PreparedInsert_NoMutex", std::nullopt},
          {"engine.write_proc_replace", write + "by `WRITE_ARCH`, archive without events",
           "prepared `INSERT OR REPLACE`s (WRITE_ARCH's statement) in one SQLite transaction",
           "BM_WriteArch_Procedure", "BM_Raw_PreparedReplace", std::nullopt},
          {"sqlite.replace_over_insert",
           "prepared `INSERT OR REPLACE`s of 1,000,000 new rows in one SQLite transaction", inserts,
           "BM_Raw_PreparedReplace", "BM_Raw_PreparedInsert", std::nullopt},
          {"engine.write_evented", write + "by `WRITE_ARCH` into the evented `ARCH`",
           inserts + " (no events)", "BM_WriteArch_Procedure_WithEvents", "BM_Raw_PreparedInsert",
           1.25},
          {"engine.write_events_alone", write + "by `WRITE_ARCH` into the evented `ARCH`",
           "the same write into an archive without events", "BM_WriteArch_Procedure_WithEvents",
           "BM_WriteArch_Procedure", std::nullopt},
          {"engine.range", "local engine: `ProcQueryPeriod` of 1,000,000 values",
           "a prepared select into four typed vectors", "BM_ProcQueryPeriod",
           "BM_Raw_RangeIntoVectors", 1.25},
          {"engine.range_native", "local engine alone: the same read by native calls",
           "a prepared select into four typed vectors", "BM_Native_RangeIntoVectors",
           "BM_Raw_RangeIntoVectors", std::nullopt},
          {"engine.range_floor",
           "raw SQLite collecting every cell first, then reading it (the engine's design)",
           "a prepared select into four typed vectors", "BM_Raw_RangeCollectedFirst",
           "BM_Raw_RangeIntoVectors", std::nullopt},
          {"engine.lookups", "local engine: 10,000 `READ_ARCH` look-ups in one `ProcQuery`",
           "the same latest-value query 10,000 times in one transaction", "BM_ProcQuery_10000Ids",
           "BM_Raw_10000LatestValues", 1.10},
          {"engine.lookups_native", "local engine alone: the same look-ups by native calls",
           "the same latest-value query 10,000 times in one transaction", "BM_Native_10000Lookups",
           "BM_Raw_10000LatestValues", std::nullopt},
          {"engine.lookups_floor",
           "raw SQLite look-ups collected first, then read, with two object locks per id",
           "the same latest-value query 10,000 times in one transaction",
           "BM_Raw_LookupsCollectedFirst", "BM_Raw_10000LatestValues", std::nullopt},
          {"engine.lookup_calls", "local engine: 10,000 `ProcQuery` calls of one id each",
           "the same query 10,000 times", "BM_ProcQuery_OneIdPerCall", "BM_Raw_OneQueryPerLookup",
           std::nullopt},
      },
      {.repetitions = 5, .clock = orvelnet_bench::Clock::Real});
}
