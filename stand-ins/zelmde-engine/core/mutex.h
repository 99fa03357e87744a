// The engine's mutex, annotated for clang's thread-safety analysis (the
// macros, the scoped lock and their meaning: port/thread_annotations.h).
// Debug and sanitizer builds also check at run time that a REQUIRES function
// runs on the thread that holds the lock (Mutex::AssertHeld).
#pragma once

#include <atomic>
#include <cstdint>

#include "port/thread_annotations.h"

namespace zelmde_engine {

// A lock taken several times per row on the write path: uncontended it costs
// one exchange and one store; a waiter sleeps on the flag (atomic wait). The
// flag is a 32-bit word, which the library waits on directly (a futex): on a
// bool every notify also bumps a counter shared by the whole process.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() {
    if (locked_.exchange(1, std::memory_order_acquire) != 0) [[unlikely]] {
      WaitAndLock();
    }
    holder_.Set();
  }
  void unlock() RELEASE() {
    holder_.Clear();
    locked_.store(0, std::memory_order_release);
    locked_.notify_one();
  }
  // Debug and sanitizer builds: aborts unless the calling thread holds the
  // lock.
  void AssertHeld() const ASSERT_CAPABILITY(this) { holder_.AssertCurrent(); }

 private:
  // The contended lock, out of the callers' path: the wait's loop would
  // cost every uncontended call registers and a larger frame.
  [[gnu::noinline]] void WaitAndLock() {
    do {
      locked_.wait(1, std::memory_order_relaxed);
    } while (locked_.exchange(1, std::memory_order_acquire) != 0);
  }

  std::atomic<std::uint32_t> locked_{0};
  port::LockHolder holder_;
};

using MutexLock = port::ScopedLock<Mutex>;

}  // namespace zelmde_engine
