/*
 * Keeps one commit counter for the process under a mutex, paired with a condition variable. A
 * waiter passes in the count it last saw, so a commit made between two waits ends the next wait at
 * once.
 */
#include "stand-ins/zelmde-engine/core/commit_signal.h"

#include "port/thread_annotations.h"

namespace zelmde_engine {
namespace {

port::Mutex signal_mutex;
port::CondVar signal_condition(signal_mutex);
std::uint64_t generation GUARDED_BY(signal_mutex) = 0;

}  // namespace

std::uint64_t CommitGeneration() {
  port::MutexLock lock(signal_mutex);
  return generation;
}

void SignalCommit() {
  {
    port::MutexLock lock(signal_mutex);
    ++generation;
  }
  signal_condition.SignalAll();
}

void WakeWaiters() {
  { port::MutexLock lock(signal_mutex); }  // a waiter between its test and its wait sees the flag
  signal_condition.SignalAll();
}

std::uint64_t WaitForCommit(std::uint64_t seen, std::chrono::milliseconds timeout,
                            const std::atomic<bool>& stop) {
  // The deadline is fixed once, so a wake-up that changes nothing does not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(signal_mutex);
  while (generation == seen && !stop.load()) {
    if (!signal_condition.WaitUntil(deadline)) break;
  }
  return generation;
}

}  // namespace zelmde_engine
