// The engine's mutex, annotated for clang's thread-safety analysis (the
// macros and their meaning: port/thread_annotations.h). Debug builds also
// check at run time that a REQUIRES function runs on the thread that holds
// the lock (Mutex::AssertHeld).
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <thread>

#include "port/thread_annotations.h"

namespace zelmde_engine {

// A lock taken several times per row on the write path: uncontended it costs
// one exchange and one store; a waiter sleeps on the flag (atomic wait). The
// flag is a 32-bit word, which the library waits on directly (a futex): on a
// bool every notify also bumps a counter shared by the whole process.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() {
    while (locked_.exchange(1, std::memory_order_acquire) != 0) {
      locked_.wait(1, std::memory_order_relaxed);
    }
#ifndef NDEBUG
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  }
  void unlock() RELEASE() {
#ifndef NDEBUG
    owner_.store(std::thread::id(), std::memory_order_relaxed);
#endif
    locked_.store(0, std::memory_order_release);
    locked_.notify_one();
  }
  // Debug builds: aborts unless the calling thread holds the lock.
  void AssertHeld() const ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
    assert(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id());
#endif
  }

 private:
  std::atomic<std::uint32_t> locked_{0};
#ifndef NDEBUG
  std::atomic<std::thread::id> owner_{};
#endif
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace zelmde_engine
