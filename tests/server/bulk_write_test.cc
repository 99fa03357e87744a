// A large WRITE_ARCH block on the server (10,000 values and more) goes by
// COPY straight into the archive and, when a key of it is stored already,
// through the staging upsert instead. Whichever way it goes, every value of
// the block ends stored, each once, with its events logged once, and the
// count of new values is right; a writer of the same key in another
// transaction is waited for, as the upsert waits for it. A table under
// row-level security, which COPY refuses, takes large blocks too.
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "stand-ins/zelmde-engine/core/diagnostics.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "tests/server/backend_fixture.h"

namespace server_tests {
namespace {

namespace pg = zelmde_engine::postgres;

constexpr int kRows = 12000;  // above the size that goes by COPY

class BulkWrite : public ServerTest {
 protected:
  // ARCH_GUARDED: an archive under row-level security (which COPY refuses),
  // with a policy that lets every row through.
  static void CreateGuardedArchive(ORVELNetLib::ORVELNet& admin) {
    admin.SQLQuery(
        U("CREATE TABLE ARCH_GUARDED (ID INTEGER NOT NULL, DT TIMESTAMPTZ NOT NULL, "
          "VAL DOUBLE PRECISION, STATE INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (ID, DT))"),
        U("X"));
    admin.SQLQuery(U("ALTER TABLE ARCH_GUARDED ENABLE ROW LEVEL SECURITY"), U("X"));
    admin.SQLQuery(U("CREATE POLICY EVERY_ROW ON ARCH_GUARDED USING (true)"), U("X"));
  }
  // A block of `kRows` values of `id` on `table`: moment kT0 + i holds
  // i + 0.5 with state i % 4.
  DataTable Block(ORVELNetLib::ORVELNet& client, const std::u16string& table, int id) {
    DataTable rows(table);
    rows.Columns().Add(U("ID"), CellType::Int32);
    rows.Columns().Add(U("DT"), CellType::DateTime);
    rows.Columns().Add(U("VAL"), CellType::Double);
    rows.Columns().Add(U("STATE"), CellType::Int32);
    rows.Reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      auto row = rows.NewRow();
      row.Set(0, std::int32_t{id});
      row.Set(1, client.UnixTimeToDateTime(kT0 + i));
      row.Set(2, i + 0.5);
      row.Set(3, std::int32_t{i % 4});
    }
    return rows;
  }

  // How many values of `id` in `table` there are, and how many of them are
  // the block's (with `state` compared too).
  std::pair<long, long> Stored(const std::string& table, int id, bool state) {
    pg::PgConnection super = Raw("");
    pg::PgParams params;
    params.Int4(id);
    const std::string moment = "(extract(epoch FROM dt)::bigint - " + std::to_string(kT0) + ")";
    pg::PgResult result = super.Exec(
        ("SELECT count(*), count(*) FILTER (WHERE val = " + moment + " + 0.5" +
         (state ? " AND state = " + moment + " % 4" : "") + ") FROM " + table + " WHERE id = $1")
            .c_str(),
        params, true);
    return {std::stol(result.Text(0, 0)), std::stol(result.Text(0, 1))};
  }

  // The events the log holds, counted.
  long LoggedEvents() {
    pg::PgConnection super = Raw("");
    return std::stol(super.Exec("SELECT coalesce(sum(count), 0) FROM zelmde_event_log").Text(0, 0));
  }
};

// Values stored before the block, at moments of it: none, the first ten
// (the COPY meets them at once), the last ten (at its very end), all.
struct Overlap {
  const char* what;
  int first, count;
};
constexpr Overlap kOverlaps[] = {
    {"nothing stored", 0, 0},
    {"its first moments stored", 0, 10},
    {"its last moments stored", kRows - 10, 10},
    {"all of it stored", 0, kRows},
};

TEST_P(BulkWrite, EveryValueEndsStoredOnceWhateverWasStoredBefore) {
  auto admin = Connect("admin");
  // An archive without STATE (its COPY carries three fields), one of other
  // column types (which only the staging upsert converts), and one under
  // row-level security (which COPY refuses).
  admin->SQLQuery(U("CREATE TABLE ARCH_BARE (ID INTEGER NOT NULL, DT TIMESTAMPTZ NOT NULL, "
                    "VAL DOUBLE PRECISION, PRIMARY KEY (ID, DT))"),
                  U("X"));
  admin->SQLQuery(U("CREATE TABLE ARCH_WIDE (ID BIGINT NOT NULL, DT TIMESTAMPTZ NOT NULL, "
                    "VAL REAL, STATE SMALLINT NOT NULL DEFAULT 0, PRIMARY KEY (ID, DT))"),
                  U("X"));
  CreateGuardedArchive(*admin);
  struct Shape {
    const char* table;
    bool state, events;
  };
  const Shape shapes[] = {{"arch", true, true},
                          {"arch_bare", false, false},
                          {"arch_wide", true, false},
                          {"arch_guarded", true, false}};
  auto writer = Connect("writer");
  zelmde_engine::CountNewArchiveValues(writer->ObjId);
  pg::PgConnection super = Raw("");
  int id = 0;
  for (const Shape& shape : shapes) {
    for (const Overlap& overlap : kOverlaps) {
      SCOPED_TRACE(std::string(shape.table) + ", " + overlap.what);
      ++id;
      super.Exec(("INSERT INTO " + std::string(shape.table) + " (id, dt, val) SELECT " +
                  std::to_string(id) + ", to_timestamp(" + std::to_string(kT0) +
                  " + i), -1 FROM generate_series(" + std::to_string(overlap.first) + ", " +
                  std::to_string(overlap.first + overlap.count - 1) + ") i")
                     .c_str());
      const long logged = LoggedEvents();
      listener_->Clear();
      std::u16string table;
      for (char c : std::string(shape.table)) table += static_cast<char16_t>(std::toupper(c));
      writer->WriteArch(Block(*writer, table, id), true, U("WRITE_ARCH"));
      ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
      EXPECT_EQ(zelmde_engine::LastArchiveNewValues(writer->ObjId), kRows - overlap.count);
      EXPECT_EQ(Stored(shape.table, id, shape.state), std::make_pair(long{kRows}, long{kRows}));
      if (shape.events) {
        EXPECT_EQ(LoggedEvents() - logged, kRows) << "one event per value";
      }
    }
  }
  // Nothing of the savepoint is left: the next block of the session works.
  writer->WriteArch(Block(*writer, U("ARCH"), ++id), true, U("WRITE_ARCH"));
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  EXPECT_EQ(Stored("arch", id, true), std::make_pair(long{kRows}, long{kRows}));
}

// New rows of a large block go by COPY too, but not into a table under
// row-level security, which COPY refuses: there by INSERT over arrays.
TEST_P(BulkWrite, ALargeBlockOfNewRowsGoesIntoATableUnderRowLevelSecurity) {
  auto admin = Connect("admin");
  CreateGuardedArchive(*admin);
  auto writer = Connect("writer");
  writer->WriteArch(Block(*writer, U("ARCH_GUARDED"), 7), false, U(""));
  ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  EXPECT_EQ(Stored("arch_guarded", 7, true), std::make_pair(long{kRows}, long{kRows}));
}

// Another transaction holds a key of the block, not yet committed: the
// block waits for it, and then stores its own value there (it commits
// later) whether that transaction committed or rolled back.
TEST_P(BulkWrite, ABlockWaitsForAWriterOfTheSameKeyAndThenStoresItsOwnValue) {
  auto writer = Connect("writer");
  zelmde_engine::CountNewArchiveValues(writer->ObjId);
  int id = 100;
  for (bool commits : {true, false}) {
    SCOPED_TRACE(commits ? "the other commits" : "the other rolls back");
    ++id;
    pg::PgConnection other = Raw("writer");
    other.Exec("BEGIN");
    other.Exec(("INSERT INTO arch (id, dt, val) VALUES (" + std::to_string(id) + ", to_timestamp(" +
                std::to_string(kT0 + 5000) + "), -1)")
                   .c_str());
    listener_->Clear();
    DataTable block = Block(*writer, U("ARCH"), id);
    std::atomic<bool> done{false};
    std::thread write([&] {
      writer->WriteArch(block, true, U("WRITE_ARCH"));
      done = true;
    });
    // The block's backend waits on the other's row lock.
    pg::PgConnection super = Raw("");
    bool waiting = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !waiting && !done && std::chrono::steady_clock::now() < until;) {
      waiting = super
                    .Exec(
                        "SELECT 1 FROM pg_stat_activity WHERE datname = current_database() "
                        "AND wait_event_type = 'Lock'")
                    .Rows() > 0;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(waiting) << "the block did not wait for the other writer";
    other.Exec(commits ? "COMMIT" : "ROLLBACK");
    write.join();
    ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
    EXPECT_EQ(zelmde_engine::LastArchiveNewValues(writer->ObjId), commits ? kRows - 1 : kRows);
    EXPECT_EQ(Stored("arch", id, true), std::make_pair(long{kRows}, long{kRows}));
  }
}

INSTANTIATE_TEST_SUITE_P(Server, BulkWrite, ::testing::Values(Store::Postgres), StoreName);

}  // namespace
}  // namespace server_tests
