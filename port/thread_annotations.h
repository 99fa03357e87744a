// The locking contracts of the whole tree, written where the compiler can
// check them: clang's thread-safety annotations (checked by -Wthread-safety,
// as errors in the clang-thread-safety preset that CI builds; empty for
// other compilers), and a mutex, a scoped lock and a condition variable that
// carry them.
//
// A member GUARDED_BY(mutex_) may only be touched with mutex_ held; a
// function REQUIRES(mutex_) is only called with it held, EXCLUDES(mutex_)
// only without. Builds without NDEBUG (debug and sanitizer builds) also check
// at run time that a REQUIRES function runs on the thread that holds the
// lock (AssertHeld), where the analysis cannot see the caller.
//
// Threads: Mutex and CondVar are what they say; MutexLock belongs to the
// thread that made it. Failure: none (std::mutex's own, which aborts).
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Each macro only where a header of the host's (an installed one includes
// this) has not defined it already.
#ifndef THREAD_ANNOTATION_ATTRIBUTE__
#if defined(__clang__)
#define THREAD_ANNOTATION_ATTRIBUTE__(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY THREAD_ANNOTATION_ATTRIBUTE__(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(pt_guarded_by(x))
#endif
#ifndef REQUIRES
#define REQUIRES(...) THREAD_ANNOTATION_ATTRIBUTE__(requires_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) THREAD_ANNOTATION_ATTRIBUTE__(locks_excluded(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE__(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) THREAD_ANNOTATION_ATTRIBUTE__(release_capability(__VA_ARGS__))
#endif
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(assert_capability(x))
#endif
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(lock_returned(x))
#endif
// For the few bodies the analysis cannot follow (a lock released early).
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION_ATTRIBUTE__(no_thread_safety_analysis)
#endif

namespace port {

// Which thread holds a lock, kept only without NDEBUG (debug and sanitizer
// builds), for a lock's AssertHeld. Costs nothing with NDEBUG.
class LockHolder {
 public:
  void Set() {
#ifndef NDEBUG
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  }
  void Clear() {
#ifndef NDEBUG
    holder_.store(std::thread::id(), std::memory_order_relaxed);
#endif
  }
  // Without NDEBUG: aborts unless the calling thread is the holder.
  void AssertCurrent() const {
#ifndef NDEBUG
    assert(holder_.load(std::memory_order_relaxed) == std::this_thread::get_id());
#endif
  }

 private:
#ifndef NDEBUG
  std::atomic<std::thread::id> holder_{};
#endif
};

// std::mutex with the annotations clang needs to follow it. Not copyable.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    holder_.Set();
  }
  void unlock() RELEASE() {
    holder_.Clear();
    mutex_.unlock();
  }
  // Without NDEBUG: aborts unless the calling thread holds the lock.
  void AssertHeld() const ASSERT_CAPABILITY(this) { holder_.AssertCurrent(); }

 private:
  friend class CondVar;

  std::mutex mutex_;
  LockHolder holder_;
};

// Holds a lock (a Mutex, or any lock annotated as one) for its scope, or
// until Unlock. Not copyable.
template <typename Lockable>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lockable& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ScopedLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) mutex_.unlock();
  }
  void Unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lockable& mutex_;
  bool held_ = true;
};

using MutexLock = ScopedLock<Mutex>;

// A condition variable over one Mutex, which every waiter holds (checked at
// run time without NDEBUG: the analysis cannot tie a waiter's lock to the
// one named here); callers wait in a loop over their condition, where the
// analysis sees the lock held. Not copyable.
class CondVar {
 public:
  explicit CondVar(Mutex& mutex) : mutex_(mutex) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases the lock until signalled (or woken spuriously), then takes it
  // again.
  void Wait() {
    mutex_.AssertHeld();
    std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
    mutex_.holder_.Clear();
    cv_.wait(lock);
    mutex_.holder_.Set();
    lock.release();
  }
  // As Wait, giving up at `deadline`: false when it passed.
  template <typename Clock, typename Duration>
  bool WaitUntil(const std::chrono::time_point<Clock, Duration>& deadline) {
    mutex_.AssertHeld();
    std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
    mutex_.holder_.Clear();
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    mutex_.holder_.Set();
    lock.release();
    return woken;
  }
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  Mutex& mutex_;
  std::condition_variable cv_;
};

}  // namespace port
