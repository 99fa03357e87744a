// A listener that keeps one object's block ends, errors and abort.
#include "stand-ins/orvel-base/object_collector.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace orvel_base {

// Shared between the collector and the listener registry, so a notification still running when the
// collector is destroyed writes to a live object. The mutex guards both the watched id and the
// outcome.
class ObjectCollector::State : public Listener {
 public:
  explicit State(std::uint64_t objid) : objid_(objid) {}

  void OnBlockEnd(std::uint64_t objid, bool isCommit) override {
    {
      std::lock_guard lock(mutex_);
      if (objid != objid_) return;
      outcome_.lastBlockCommitted = isCommit;
      ++outcome_.blocksEnded;
    }
    // Notified after the lock is dropped, so a woken waiter does not block on the mutex at once.
    ended_.notify_all();
  }
  void OnError(std::uint64_t objid, std::int32_t err, const std::u16string& text) override {
    std::lock_guard lock(mutex_);
    if (objid == objid_) outcome_.errors.push_back({err, text});
  }
  void OnObjectAbort(std::uint64_t /*sesid*/, std::uint64_t objid) override {
    std::lock_guard lock(mutex_);
    if (objid == objid_) outcome_.aborted = true;
  }

  // The id and the outcome change under one lock, so a late notification for the old id cannot
  // land in the new outcome.
  void Watch(std::uint64_t objid) {
    std::lock_guard lock(mutex_);
    objid_ = objid;
    outcome_ = {};
  }
  ObjectOutcome Peek() const {
    std::lock_guard lock(mutex_);
    return outcome_;
  }
  ObjectOutcome Take() {
    std::lock_guard lock(mutex_);
    // Reading and clearing are one step: a notification falls either into the returned outcome or
    // into the next, never between them.
    return std::exchange(outcome_, {});
  }
  bool WaitForBlockEnd(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The count is tested before sleeping, so a block that ended before this call returns true at
    // once.
    return ended_.wait_for(lock, timeout, [&] { return outcome_.blocksEnded > 0; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::uint64_t objid_;
  ObjectOutcome outcome_;
};

// The state must exist before it is registered. Destruction runs in reverse member order, so the
// subscription ends before the collector drops its share of the state.
ObjectCollector::ObjectCollector(std::uint64_t objid)
    : state_(std::make_shared<State>(objid)), subscription_(Listen(state_)) {}

ObjectCollector::~ObjectCollector() = default;

void ObjectCollector::Watch(std::uint64_t objid) { state_->Watch(objid); }

std::optional<bool> ObjectCollector::LastBlockCommitted() const {
  return state_->Peek().lastBlockCommitted;
}

std::vector<std::u16string> ObjectCollector::ErrorTexts() const {
  std::vector<std::u16string> texts;
  // Peek returns a copy, so moving the texts out of it leaves the kept errors intact.
  for (ObjectError& error : state_->Peek().errors) texts.push_back(std::move(error.text));
  return texts;
}

ObjectOutcome ObjectCollector::Peek() const { return state_->Peek(); }

ObjectOutcome ObjectCollector::Take() { return state_->Take(); }

bool ObjectCollector::WaitForBlockEnd(std::chrono::milliseconds timeout) const {
  return state_->WaitForBlockEnd(timeout);
}

}  // namespace orvel_base
