/*
 * Draws passing status on one stderr line, rewriting it in place and erasing it at the end.
 * ProgressLine draws on its caller's thread, from Update; ElapsedTicker starts a thread that
 * redraws until its destructor stops it. Off a terminal neither draws, and the ticker starts no
 * thread.
 */
#include "tools/orvel/progress.h"

#include <unistd.h>

#include <cstdio>

namespace orvel {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Erases the current terminal line.
void ClearLine() { std::fputs("\r\033[K", stderr); }

// Bytes are shown in millions, 12345678 as "12.3 MB"; other units follow the plain count.
std::string Amount(std::uint64_t value, const std::string& unit) {
  char buffer[64];
  if (unit == "bytes") {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(value) / 1e6);
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu %s", static_cast<unsigned long long>(value),
                  unit.c_str());
  }
  return buffer;
}

}  // namespace

bool ProgressEnabled() { return ::isatty(STDERR_FILENO) == 1; }

ProgressLine::ProgressLine(std::string label, std::uint64_t total, std::string unit)
    : label_(std::move(label)),
      total_(total),
      unit_(std::move(unit)),
      enabled_(ProgressEnabled()) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Update(std::uint64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once; later ones inside the interval are dropped, not queued.
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  Draw(done);
}

void ProgressLine::Draw(std::uint64_t done) {
  ClearLine();
  if (total_ > 0 && unit_.empty()) {
    const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total_);
    std::fprintf(stderr, "%s  %3.0f%%", label_.c_str(), percent);
  } else if (total_ > 0) {
    const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total_);
    std::fprintf(stderr, "%s  %3.0f%%  (%s of %s)", label_.c_str(), percent,
                 Amount(done, unit_).c_str(), Amount(total_, unit_).c_str());
  } else {
    std::fprintf(stderr, "%s  %s", label_.c_str(), Amount(done, unit_).c_str());
  }
  std::fflush(stderr);
  drawn_ = true;
}

// Does nothing unless a line is showing, so an explicit call followed by the destructor clears
// only once.
void ProgressLine::Finish() {
  if (!drawn_) return;
  ClearLine();
  std::fflush(stderr);
  drawn_ = false;
}

ElapsedTicker::ElapsedTicker(std::string label) {
  if (!ProgressEnabled()) return;
  thread_ = std::thread([this, label = std::move(label)] { Run(label); });
}

void ElapsedTicker::Run(const std::string& label) {
  const auto start = std::chrono::steady_clock::now();
  port::MutexLock lock(mutex_);
  bool drawn = false;
  while (true) {
    // The first line appears only if the call takes a noticeable time.
    const auto deadline = std::chrono::steady_clock::now() +
                          (drawn ? kRedrawInterval : std::chrono::milliseconds(300));
    // An early wake-up goes back to waiting for the same deadline; only stop_ or the deadline ends
    // the loop. A call done within 300 ms leaves no output.
    while (!stop_ && wake_.WaitUntil(deadline)) {
    }
    if (stop_) break;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ClearLine();
    std::fprintf(stderr, "%s  %.1f s", label.c_str(), elapsed.count());
    std::fflush(stderr);
    drawn = true;
  }
  if (drawn) {
    ClearLine();
    std::fflush(stderr);
  }
}

ElapsedTicker::~ElapsedTicker() {
  if (!thread_.joinable()) return;
  {
    // Setting stop_ under the mutex keeps the change from falling between Run's check and its
    // wait, where the signal would be lost. The join lets Run clear its line before the members it
    // uses are destroyed.
    port::MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.Signal();
  thread_.join();
}

}  // namespace orvel
