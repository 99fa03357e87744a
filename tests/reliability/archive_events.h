// The archive events as subscribers receive them: each archive write raises
// one event whose fields are ID, DT, VAL and STATE; a listener puts the
// fields of each delivered event back together and keeps, per event client
// object, the (ID, DT) of every event in arrival order.
//
// Threads: the engine delivers on its own threads, one per subscribing
// session; every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "orvelnet/host/event_cli_evn.h"
#include "stand-ins/orvel-base/orvel_base.h"

namespace reliability {

// One archive value as its event names it.
struct ArchiveKey {
  std::int32_t id = 0;
  std::int64_t dt = 0;  // Unix seconds
  friend auto operator<=>(const ArchiveKey&, const ArchiveKey&) = default;
};

class ArchiveEventCollector : public orvel_base::Listener {
 public:
  void OnCliEvent(const ORVELBase::EventCliEvn& evn) override {
    std::lock_guard lock(mutex_);
    ArchiveKey& partial = partial_[evn.ObjEvId];
    if (evn.FldCurrent == 0) partial = ArchiveKey{};
    if (evn.NameField == u"ID") partial.id = evn.FldValue.vInt;
    if (evn.NameField == u"DT") partial.dt = evn.FldValue.vLong;
    if (evn.FldCurrent == evn.FldCount - 1) {
      received_[evn.ObjEvId].push_back(partial);
      idsSeen_[evn.ObjEvId].insert(partial.id);
      arrived_.notify_all();
    }
  }

  // The events received by event client object `objEvn`, in arrival order.
  std::vector<ArchiveKey> Received(std::uint64_t objEvn) const {
    std::lock_guard lock(mutex_);
    auto found = received_.find(objEvn);
    return found == received_.end() ? std::vector<ArchiveKey>{} : found->second;
  }

  // Waits until `objEvn` received an event of archive value `id`.
  bool WaitForId(std::uint64_t objEvn, std::int32_t id, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
      auto found = idsSeen_.find(objEvn);
      return found != idsSeen_.end() && found->second.count(id) != 0;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::uint64_t, ArchiveKey> partial_;
  std::map<std::uint64_t, std::vector<ArchiveKey>> received_;
  std::map<std::uint64_t, std::set<std::int32_t>> idsSeen_;
};

}  // namespace reliability
