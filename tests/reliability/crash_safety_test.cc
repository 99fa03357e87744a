// A writer killed with SIGKILL in the middle of a WriteArch block: once the
// database is opened again, the block is either wholly there or wholly
// absent, and SQLite finds the file intact.
//
// A first write runs to its end to measure how long a block takes; then each
// later writer is killed at its own point spread over that time, from soon
// after the block began to a little after it should have committed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/helper_program.h"
#include "tests/support/process.h"
#include "tests/support/temp_database.h"

namespace reliability {
namespace {

using test_support::ProcessResult;
using test_support::RunningProcess;
using test_support::TempDatabase;

using namespace std::chrono_literals;

constexpr int kRows = 10000;
constexpr int kKills = 12;

// The helper writing `rows` archive values of `id` as the writer.
test_support::ProcessOptions Writer(const TempDatabase& database, int id, int rows) {
  return HelperOptions(
      {"write", database.File().string(), std::to_string(id), std::to_string(rows)},
      {{"ORVELNET_TEST_USER", "writer"}, {"ORVELNET_TEST_PASSWORD", database.Password("writer")}});
}

std::string RowsOf(const TempDatabase& database, int id) {
  return database.Scalar("SELECT COUNT(*) FROM ARCH WHERE ID = " + std::to_string(id));
}

TEST(CrashSafetyTest, KilledWriterLeavesItsBlockWholeOrAbsent) {
  TempDatabase database{TempDatabase::Passwords::Unique()};
  // The block's length, from a writer that is not killed.
  std::chrono::steady_clock::duration blockTime;
  {
    RunningProcess writer(HelperProgram(), Writer(database, 1, kRows));
    ASSERT_TRUE(writer.WaitForLine("writing", 60s));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(writer.WaitForLine("committed", 120s));
    blockTime = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(writer.Wait(60s).exitStatus, 0);
  }
  ASSERT_EQ(RowsOf(database, 1), std::to_string(kRows));

  int absent = 0;
  int whole = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const int id = 100 + kill;
    SCOPED_TRACE("writer " + std::to_string(id));
    {
      RunningProcess writer(HelperProgram(), Writer(database, id, kRows));
      ASSERT_TRUE(writer.WaitForLine("writing", 60s));
      // Spread from just after the start to a little past the measured end,
      // so that some land while the block commits.
      std::this_thread::sleep_for(blockTime * 5 * (2 * kill + 1) / (8 * kKills));
      writer.Signal(SIGKILL);
      // Killed, or (past the block's end) finished: nothing else.
      const ProcessResult result = writer.Wait(60s);
      EXPECT_TRUE(result.signal == SIGKILL || result.exitStatus == 0)
          << "status " << result.exitStatus << ", signal " << result.signal;
    }
    // Opening the file again recovers it from its journal.
    const std::string rows = RowsOf(database, id);
    EXPECT_TRUE(rows == "0" || rows == std::to_string(kRows)) << rows << " rows";
    (rows == "0" ? absent : whole) += 1;
    EXPECT_EQ(database.IntegrityCheck(), "ok");
  }
  // The earlier block is untouched, and the engine works on the file again.
  EXPECT_EQ(RowsOf(database, 1), std::to_string(kRows));
  {
    RunningProcess writer(HelperProgram(), Writer(database, 2, 10));
    EXPECT_TRUE(writer.WaitForLine("committed", 60s));
    EXPECT_EQ(writer.Wait(60s).exitStatus, 0);
  }
  EXPECT_EQ(RowsOf(database, 2), "10");
  EXPECT_EQ(database.IntegrityCheck(), "ok");
  // At least one writer died before its commit, or the test proved nothing.
  EXPECT_GT(absent, 0);
  std::printf("crash safety: %d writers killed in a %lld ms block: %d absent, %d whole\n", kKills,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(blockTime).count()),
              absent, whole);
}

}  // namespace
}  // namespace reliability
