// Wakes the event threads of this process when one of its connections has
// committed events, so they need not wait for their next poll. Events that
// other processes commit are found by the poll alone.
//
// Threads: all functions may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zelmde_engine {

// The number of signals so far.
std::uint64_t CommitGeneration();
// Counts one commit and wakes every waiter.
void SignalCommit();
// Wakes every waiter without counting a commit (used to stop a thread).
void WakeWaiters();
// Waits until the generation differs from `seen`, `stop` is set, or
// `timeout` has passed. Returns the generation at return.
std::uint64_t WaitForCommit(std::uint64_t seen, std::chrono::milliseconds timeout,
                            const std::atomic<bool>& stop);

}  // namespace zelmde_engine
