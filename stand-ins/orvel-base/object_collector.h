// What arrived for one client object, kept for the host to ask after an
// operation: whether the object's last block committed, and the error texts
// that arrived for its ObjId. A host gets a block's fate without writing a
// listener; the library's results never carry it.
//
//   orvel_base::ObjectCollector outcome(client.ObjId);   // after CreateSession
//   client.WriteArch(values, true, u"WRITE_ARCH");
//   if (outcome.LastBlockCommitted() != true) report(outcome.Take().errors);
//
// Threads: notifications arrive on whatever thread ZelMDE calls its handlers
// on. The local engine calls them on the thread of the operation, inside the
// call, so everything an operation caused is here when it returns; the real
// ZelMDE may call them on threads of its own a little later, which
// WaitForBlockEnd covers. Every member may be called from any thread.
// Failure: none beyond std::bad_alloc (which, raised while a notification is
// kept, passes to the receiver's caller like any listener's exception).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvelnet/stand-ins/orvel-base/orvel_base.h"

namespace orvel_base {

// One onError for the object. Intentionally copyable.
struct ObjectError {
  std::int32_t code = 0;
  std::u16string text;
  friend bool operator==(const ObjectError&, const ObjectError&) = default;
};

// What arrived since the collector started or was last taken. Intentionally
// copyable.
struct ObjectOutcome {
  std::optional<bool> lastBlockCommitted;  // unset: no block ended
  std::size_t blocksEnded = 0;
  std::vector<ObjectError> errors;  // in arrival order
  bool aborted = false;             // onObjAbort for the object
};

// Listens from construction to destruction, for one object id at a time.
// Neither copyable nor movable (a running notification may still reach it).
class ObjectCollector {
 public:
  explicit ObjectCollector(std::uint64_t objid);
  ~ObjectCollector();
  ObjectCollector(const ObjectCollector&) = delete;
  ObjectCollector& operator=(const ObjectCollector&) = delete;

  // Follows another object id (after a new CreateSession) and forgets what
  // arrived for the old one.
  void Watch(std::uint64_t objid);

  // Whether the last block that ended committed; unset when none ended.
  std::optional<bool> LastBlockCommitted() const;
  // The texts of the errors that arrived, in order.
  std::vector<std::u16string> ErrorTexts() const;
  // Everything so far, leaving it in place.
  ObjectOutcome Peek() const;
  // Everything so far, starting afresh for the next operation.
  ObjectOutcome Take();

  // Waits until a block ends (counting from the last Take) or `timeout`
  // passes; true when one ended.
  bool WaitForBlockEnd(std::chrono::milliseconds timeout) const;

 private:
  class State;
  std::shared_ptr<State> state_;
  Subscription subscription_;
};

}  // namespace orvel_base
