// A listener that keeps one object's block ends, errors and abort.
#include "stand-ins/orvel-base/object_collector.h"

#include <utility>

#include "port/thread_annotations.h"

namespace orvel_base {

// Gathers the block ends, errors and abort reported for one object id into a single outcome that
// the host can read, take or wait on. The collector and the listener registry share ownership of
// this state, and notifications reach it through the registry. The followed id and the outcome sit
// under one mutex, so matching and recording a notification cannot interleave with a change of id.
class ObjectCollector::State : public Listener {
 public:
  explicit State(std::uint64_t objid) : objid_(objid) {}

  void OnBlockEnd(std::uint64_t objid, bool isCommit) override {
    {
      port::MutexLock lock(mutex_);
      if (objid != objid_) return;
      outcome_.lastBlockCommitted = isCommit;
      ++outcome_.blocksEnded;
    }
    ended_.SignalAll();
  }
  void OnError(std::uint64_t objid, std::int32_t err, const std::u16string& text) override {
    port::MutexLock lock(mutex_);
    if (objid == objid_) outcome_.errors.push_back({err, text});
  }
  void OnObjectAbort(std::uint64_t /*sesid*/, std::uint64_t objid) override {
    port::MutexLock lock(mutex_);
    if (objid == objid_) outcome_.aborted = true;
  }

  void Watch(std::uint64_t objid) {
    port::MutexLock lock(mutex_);
    objid_ = objid;
    outcome_ = {};
  }
  ObjectOutcome Peek() const {
    port::MutexLock lock(mutex_);
    return outcome_;
  }
  ObjectOutcome Take() {
    port::MutexLock lock(mutex_);
    // The swap is made under the lock, so a notification lands either in the returned outcome or
    // in the fresh one. blocksEnded falls back to 0, so a later wait needs a new block end.
    return std::exchange(outcome_, {});
  }
  bool WaitForBlockEnd(std::chrono::milliseconds timeout) const {
    // Fixed once before the loop, so spurious wakeups do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    port::MutexLock lock(mutex_);
    while (outcome_.blocksEnded == 0) {
      if (!ended_.WaitUntil(deadline)) break;
    }
    // The count decides, not the wait's result: a block that ended just as the deadline passed
    // still gives true.
    return outcome_.blocksEnded > 0;
  }

 private:
  mutable port::Mutex mutex_;
  mutable port::CondVar ended_{mutex_};
  std::uint64_t objid_ GUARDED_BY(mutex_);
  ObjectOutcome outcome_ GUARDED_BY(mutex_);
};

// state_ is declared before subscription_, so it exists when Listen copies the pointer, and the
// subscription is dropped first on destruction.
ObjectCollector::ObjectCollector(std::uint64_t objid)
    : state_(std::make_shared<State>(objid)), subscription_(Listen(state_)) {}

ObjectCollector::~ObjectCollector() = default;

void ObjectCollector::Watch(std::uint64_t objid) { state_->Watch(objid); }

std::optional<bool> ObjectCollector::LastBlockCommitted() const {
  return state_->Peek().lastBlockCommitted;
}

std::vector<std::u16string> ObjectCollector::ErrorTexts() const {
  std::vector<std::u16string> texts;
  for (ObjectError& error : state_->Peek().errors) texts.push_back(std::move(error.text));
  return texts;
}

ObjectOutcome ObjectCollector::Peek() const { return state_->Peek(); }

ObjectOutcome ObjectCollector::Take() { return state_->Take(); }

bool ObjectCollector::WaitForBlockEnd(std::chrono::milliseconds timeout) const {
  return state_->WaitForBlockEnd(timeout);
}

}  // namespace orvel_base
