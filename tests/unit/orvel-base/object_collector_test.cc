// orvel-base's ObjectCollector: one object's block ends, errors and abort,
// asked for after an operation, from the thread it ran on or another.
#include "stand-ins/orvel-base/object_collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orvelnet/host/manager_server_helper.h"

namespace orvel_base_test {
namespace {

using namespace std::chrono_literals;
using orvel_base::ObjectCollector;
using orvel_base::ObjectError;
using ORVELBase::ManagerServerHelper;

// Two collectors listen at once while calls for objects 5 and 6 arrive interleaved, so each must
// pick out its own by object number.
TEST(ObjectCollectorTest, KeepsOnlyItsObjectsBlockEndsErrorsAndAbort) {
  ObjectCollector mine(5);
  ObjectCollector other(6);
  // No value means that no block has ended yet, which differs from false, a block that ended
  // uncommitted.
  EXPECT_EQ(mine.LastBlockCommitted(), std::nullopt);

  ManagerServerHelper::ErrorServer(5, 3, u"row 2: duplicate key");
  ManagerServerHelper::ErrorServer(6, 4, u"not mine");
  ManagerServerHelper::BlockEndServer(6, true);
  ManagerServerHelper::ErrorServer(5, 1, u"block rolled back");
  ManagerServerHelper::BlockEndServer(5, false);
  // The session comes first and the object second, so this aborts object 6 and leaves object 5
  // alone.
  ManagerServerHelper::ObjectAbortServer(1, 6);

  EXPECT_EQ(mine.LastBlockCommitted(), false);
  EXPECT_EQ(mine.ErrorTexts(),
            (std::vector<std::u16string>{u"row 2: duplicate key", u"block rolled back"}));
  // Peek still finds both errors after the two getters above, so reading them used nothing up.
  const auto outcome = mine.Peek();
  // Errors stay in order of arrival: code 3 before code 1.
  EXPECT_EQ(outcome.errors,
            (std::vector<ObjectError>{{3, u"row 2: duplicate key"}, {1, u"block rolled back"}}));
  EXPECT_EQ(outcome.blocksEnded, 1u);
  EXPECT_FALSE(outcome.aborted);

  const auto theirs = other.Peek();
  EXPECT_EQ(theirs.lastBlockCommitted, true);
  EXPECT_EQ(theirs.errors, (std::vector<ObjectError>{{4, u"not mine"}}));
  EXPECT_TRUE(theirs.aborted);
}

// Take hands over what was collected and clears it, so one collector can serve several operations
// in turn.
TEST(ObjectCollectorTest, TakeStartsAfreshAndTheLastBlockDecides) {
  ObjectCollector collector(7);
  ManagerServerHelper::ErrorServer(7, 3, u"first operation failed");
  ManagerServerHelper::BlockEndServer(7, false);
  const auto first = collector.Take();
  EXPECT_EQ(first.lastBlockCommitted, false);
  EXPECT_EQ(first.errors.size(), 1u);

  // The next operation: nothing left over from the first.
  EXPECT_EQ(collector.LastBlockCommitted(), std::nullopt);
  EXPECT_TRUE(collector.ErrorTexts().empty());
  ManagerServerHelper::BlockEndServer(7, false);
  ManagerServerHelper::BlockEndServer(7, true);
  // Both block ends are counted, but only the later one sets the outcome: false, then true, gives
  // true with a count of 2.
  const auto second = collector.Take();
  EXPECT_EQ(second.lastBlockCommitted, true);
  EXPECT_EQ(second.blocksEnded, 2u);
  EXPECT_TRUE(second.errors.empty());
}

TEST(ObjectCollectorTest, WatchFollowsANewObjectAndForgetsTheOld) {
  ObjectCollector collector(8);
  ManagerServerHelper::ErrorServer(8, 3, u"old session");
  // Switching to object 9 drops the error already held for object 8, before anything arrives for
  // 9.
  collector.Watch(9);
  EXPECT_TRUE(collector.ErrorTexts().empty());
  ManagerServerHelper::BlockEndServer(8, false);
  ManagerServerHelper::BlockEndServer(9, true);
  EXPECT_EQ(collector.LastBlockCommitted(), true);
}

TEST(ObjectCollectorTest, WaitsForABlockEndFromAnotherThread) {
  ObjectCollector collector(10);
  // With no block end reported, the wait runs out its 10 ms and returns false.
  EXPECT_FALSE(collector.WaitForBlockEnd(10ms));
  std::thread zelmde([] {
    // The pause gives the main thread time to be waiting already when the calls arrive.
    std::this_thread::sleep_for(20ms);
    ManagerServerHelper::ErrorServer(10, 5, u"refused");
    ManagerServerHelper::BlockEndServer(10, false);
  });
  // Ten seconds is only an upper bound. EXPECT lets a failure go on to the join; leaving the test
  // with the thread unjoined would terminate the program.
  EXPECT_TRUE(collector.WaitForBlockEnd(10s));
  zelmde.join();
  // The error came before the block end, so it is there too.
  EXPECT_EQ(collector.ErrorTexts(), std::vector<std::u16string>{u"refused"});
  EXPECT_EQ(collector.LastBlockCommitted(), false);
}

}  // namespace
}  // namespace orvel_base_test
