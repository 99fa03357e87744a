// Progress of long work, drawn on stderr only when stderr is a terminal, so
// that scripts and pipes see nothing of it.
//
// Threads: a ProgressLine belongs to the thread that updates it. An
// ElapsedTicker draws from a thread of its own and stops it when destroyed.
// Failure: drawing errors are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "port/thread_annotations.h"

namespace orvel {

// Whether progress is drawn at all: stderr is a terminal.
bool ProgressEnabled();

// One line "label  42%  (12.3 MB of 29.0 MB)" redrawn at most ten times a
// second, cleared when finished or destroyed. Not copyable.
class ProgressLine {
 public:
  // `total` 0 means unknown: only the count is shown. An empty `unit` shows
  // the percentage alone.
  ProgressLine(std::string label, std::uint64_t total, std::string unit);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Update(std::uint64_t done);
  // Clears the line.
  void Finish();

 private:
  void Draw(std::uint64_t done);

  std::string label_;
  std::uint64_t total_;
  std::string unit_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Shows "label  3.2 s" while one long call runs on the constructing thread.
// Not copyable.
class ElapsedTicker {
 public:
  explicit ElapsedTicker(std::string label);
  ~ElapsedTicker();
  ElapsedTicker(const ElapsedTicker&) = delete;
  ElapsedTicker& operator=(const ElapsedTicker&) = delete;

 private:
  // The ticker's thread: draws until stop_.
  void Run(const std::string& label) EXCLUDES(mutex_);

  port::Mutex mutex_;
  port::CondVar wake_{mutex_};
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace orvel
