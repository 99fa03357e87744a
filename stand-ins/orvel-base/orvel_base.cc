// The receivers of ORVELBase::ManagerServerHelper, forwarding to listeners.
#include "stand-ins/orvel-base/orvel_base.h"

#include <utility>
#include <vector>

#include "orvelnet/host/manager_server_helper.h"
#include "port/thread_annotations.h"

namespace orvel_base {
namespace {

// Fans each server notification out to the listeners registered in the process. Listen stores a
// listener under a fresh id and hands back a Subscription, whose reset or destruction removes that
// entry. The ManagerServerHelper methods wrap their arguments in a lambda and pass it to Forward,
// which calls the listeners in registration order on the notifying thread. The mutex covers the
// list and the id counter, but is not held during the calls.
struct Registry {
  port::Mutex mutex;
  std::uint64_t nextId GUARDED_BY(mutex) = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Listener>>> listeners GUARDED_BY(mutex);
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The listeners of this moment; calling them outside the lock lets a listener
// (un)subscribe from inside a call without deadlock.
std::vector<std::shared_ptr<Listener>> Snapshot() {
  Registry& registry = TheRegistry();
  port::MutexLock lock(registry.mutex);
  std::vector<std::shared_ptr<Listener>> out;
  out.reserve(registry.listeners.size());
  for (const auto& entry : registry.listeners) out.push_back(entry.second);
  return out;
}

template <typename Deliver>
void Forward(Deliver deliver) {
  // The snapshot lives until the loop ends and shares ownership, so a listener removed meanwhile
  // stays alive and may still get this call after its Subscription is reset. An exception from one
  // listener leaves the loop, and those after it are not called.
  for (const auto& listener : Snapshot()) deliver(*listener);
}

}  // namespace

Subscription Listen(std::shared_ptr<Listener> listener) {
  Registry& registry = TheRegistry();
  port::MutexLock lock(registry.mutex);
  // Ids start at 1 because a Subscription holding 0 is empty: the first listener gets 1, the next
  // 2.
  std::uint64_t id = registry.nextId++;
  registry.listeners.emplace_back(id, std::move(listener));
  return Subscription(id);
}

Subscription::~Subscription() { Reset(); }

// The source is left with 0, so its destructor removes nothing and the entry has one owner.
Subscription::Subscription(Subscription&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The listener held so far is unregistered first; overwriting its id would leave it registered
    // with nothing to remove it.
    Reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Subscription::Reset() {
  if (id_ == 0) return;
  // The last reference may go here, and a listener's destructor may itself reset a Subscription,
  // which would lock the same non-recursive mutex again.
  std::shared_ptr<Listener> released;  // destroyed after the lock is dropped
  {
    Registry& registry = TheRegistry();
    port::MutexLock lock(registry.mutex);
    for (auto it = registry.listeners.begin(); it != registry.listeners.end(); ++it) {
      if (it->first == id_) {
        released = std::move(it->second);
        registry.listeners.erase(it);
        break;
      }
    }
  }
  id_ = 0;
}

}  // namespace orvel_base

namespace ORVELBase {

void ManagerServerHelper::SessionCloseServer(std::uint64_t sesid) {
  orvel_base::Forward([&](orvel_base::Listener& l) { l.OnSessionClose(sesid); });
}

void ManagerServerHelper::SessionAbortServer(std::uint64_t sesid) {
  orvel_base::Forward([&](orvel_base::Listener& l) { l.OnSessionAbort(sesid); });
}

void ManagerServerHelper::ObjectAbortServer(std::uint64_t sesid, std::uint64_t objid) {
  orvel_base::Forward([&](orvel_base::Listener& l) { l.OnObjectAbort(sesid, objid); });
}

void ManagerServerHelper::BlockEndServer(std::uint64_t objid, bool isCommit) {
  orvel_base::Forward([&](orvel_base::Listener& l) { l.OnBlockEnd(objid, isCommit); });
}

void ManagerServerHelper::ErrorServer(std::uint64_t objid, std::int32_t err,
                                      const std::u16string& text) {
  orvel_base::Forward([&](orvel_base::Listener& l) { l.OnError(objid, err, text); });
}

void ManagerServerHelper::CliEventServer(const EventCliEvn& evn) {
  orvel_base::Forward([&](orvel_base::Listener& l) { l.OnCliEvent(evn); });
}

}  // namespace ORVELBase
