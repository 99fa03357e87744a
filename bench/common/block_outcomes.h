// An ORVEL.Base listener that counts a benchmark's blocks by their outcome
// and its errors, keeping the last error's text, so that a benchmark can
// check that the work it timed succeeded.
//
// Threads: the counts are atomics, counted on the thread that delivers the
// notifications; `last` is written there too, so read it only on that thread
// or once the work has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"

namespace orvelnet_bench {

class BlockOutcomes : public orvel_base::Listener {
 public:
  void OnBlockEnd(std::uint64_t, bool isCommit) override { (isCommit ? commits : rollbacks)++; }
  void OnError(std::uint64_t, std::int32_t, const std::u16string& text) override {
    errors++;
    last = ORVELNetLib::CodePage::Named("UTF-8").Encode(text);
  }
  std::atomic<int> commits{0}, rollbacks{0}, errors{0};
  std::string last;
};

}  // namespace orvelnet_bench
