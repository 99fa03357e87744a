// Clang's thread-safety annotations, checked by -Wthread-safety in a clang
// build and empty for other compilers, and the engine's mutex that carries
// them. A member GUARDED_BY(mutex_) may only be touched with mutex_ held; a
// function REQUIRES(mutex_) is only called with it held, EXCLUDES(mutex_)
// only without. Debug builds also check at run time that a REQUIRES function
// runs on the thread that holds the lock (Mutex::AssertHeld).
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <thread>

#if defined(__clang__)
#define ZELMDE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELMDE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZELMDE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZELMDE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZELMDE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZELMDE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZELMDE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELMDE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZELMDE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELMDE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZELMDE_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS ZELMDE_THREAD_ANNOTATION(no_thread_safety_analysis)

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
