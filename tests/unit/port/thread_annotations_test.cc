// port::Mutex, MutexLock and CondVar: a waiter holds the lock again after
// every way a wait ends, a timed wait tells a signal from its deadline, and
// without NDEBUG a lock not held is caught.
#include "port/thread_annotations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace port_test {
namespace {

using namespace std::chrono_literals;

struct Shared {
  port::Mutex mutex;
  port::CondVar changed{mutex};
  int value GUARDED_BY(mutex) = 0;
};

TEST(CondVarTest, ATimedWaitEndsAtItsDeadlineHoldingTheLock) {
  Shared shared;
  port::MutexLock lock(shared.mutex);
  const auto deadline = std::chrono::steady_clock::now() + 20ms;
  bool woken = true;
  while (woken && shared.value == 0) woken = shared.changed.WaitUntil(deadline);
  EXPECT_FALSE(woken) << "nobody signalled";
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  shared.mutex.AssertHeld();  // aborts without NDEBUG if the wait lost track
  shared.value = 1;
}

TEST(CondVarTest, ASignalledWaiterSeesTheChangeHoldingTheLock) {
  Shared shared;
  std::thread signaller([&] {
    port::MutexLock lock(shared.mutex);
    shared.value = 7;
    shared.changed.SignalAll();
  });
  {
    port::MutexLock lock(shared.mutex);
    // Generous: the signaller runs at once; the bound only keeps a broken
    // signal from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (shared.value == 0) {
      if (!shared.changed.WaitUntil(deadline)) break;
    }
    EXPECT_EQ(shared.value, 7);
    shared.mutex.AssertHeld();
    while (shared.value != 7) shared.changed.Wait();  // no wait: the change is there
  }
  signaller.join();
}

TEST(MutexLockTest, UnlockReleasesBeforeTheScopeEnds) {
  Shared shared;
  port::MutexLock lock(shared.mutex);
  shared.value = 1;
  lock.Unlock();
  std::thread other([&] {
    port::MutexLock taken(shared.mutex);  // would wait forever if still held
    shared.value = 2;
  });
  other.join();
  port::MutexLock again(shared.mutex);
  EXPECT_EQ(shared.value, 2);
}

#ifndef NDEBUG
TEST(MutexDeathTest, AssertHeldAbortsWhenTheCallerDoesNotHoldTheLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  port::Mutex mutex;
  EXPECT_DEATH(mutex.AssertHeld(), "");
  std::thread holder([&] {
    port::MutexLock lock(mutex);
    mutex.AssertHeld();
  });
  holder.join();
}
#endif

}  // namespace
}  // namespace port_test
