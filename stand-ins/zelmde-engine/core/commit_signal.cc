/*
 * Counts this process's commits under one mutex. A waiter compares the count with the one it saw
 * last, so a commit made between two waits ends the next wait at once instead of being missed.
 */
#include "stand-ins/zelmde-engine/core/commit_signal.h"

#include <condition_variable>
#include <mutex>

namespace zelmde_engine {
namespace {

std::mutex signal_mutex;
std::condition_variable signal_condition;
std::uint64_t generation = 0;

}  // namespace

std::uint64_t CommitGeneration() {
  std::lock_guard lock(signal_mutex);
  return generation;
}

void SignalCommit() {
  {
    std::lock_guard lock(signal_mutex);
    ++generation;
  }
  signal_condition.notify_all();
}

void WakeWaiters() {
  { std::lock_guard lock(signal_mutex); }  // a waiter between its test and its wait sees the flag
  signal_condition.notify_all();
}

std::uint64_t WaitForCommit(std::uint64_t seen, std::chrono::milliseconds timeout,
                            const std::atomic<bool>& stop) {
  std::unique_lock lock(signal_mutex);
  // The predicate is also tested before sleeping and after each spurious wake-up.
  signal_condition.wait_for(lock, timeout, [&] { return generation != seen || stop.load(); });
  return generation;
}

}  // namespace zelmde_engine
