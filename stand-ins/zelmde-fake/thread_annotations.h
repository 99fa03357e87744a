// Clang's thread-safety annotations, and a mutex that carries them. Clang
// checks them with -Wthread-safety; other compilers see nothing. Used where a
// comment would otherwise say "mutex held".
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZF_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZF_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZF_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZF_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) ZF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// For the few bodies the analysis cannot follow (a lock released early).
#define NO_THREAD_SAFETY_ANALYSIS ZF_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zelmde_fake {

// std::mutex with the annotations clang needs to follow it.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope, or until Unlock.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) mutex_.unlock();
  }
  void Unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace zelmde_fake
