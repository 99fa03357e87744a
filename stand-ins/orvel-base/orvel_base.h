// orvel-base: a stand-in for the host library ORVEL.Base. It defines the
// static receivers of ORVELBase::ManagerServerHelper and forwards each call
// to the listeners the host application registered.
//
// Threads: registration, release of a subscription and the receivers may run
// on any threads at once. A receiver copies the list of listeners under the
// lock and calls them outside it, so a listener may subscribe or unsubscribe
// from inside a call; a listener released while a call is running sees that
// call finish (it is kept alive by the copy).
// Failure: a receiver with no listener drops the call. What a listener throws
// passes to the receiver's caller (libORVELNet catches it at its native
// boundary); the listeners after it in that call are skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orvelnet/host/event_cli_evn.h"

namespace orvel_base {

// What a host implements to hear from ORVEL.Base. Every method has an empty
// default, so a listener overrides only what it needs. Methods are called on
// whatever thread delivers the notification, possibly several at once.
class Listener {
 public:
  virtual ~Listener() = default;

  virtual void OnSessionClose(std::uint64_t /*sesid*/) {}
  virtual void OnSessionAbort(std::uint64_t /*sesid*/) {}
  virtual void OnObjectAbort(std::uint64_t /*sesid*/, std::uint64_t /*objid*/) {}
  virtual void OnBlockEnd(std::uint64_t /*objid*/, bool /*isCommit*/) {}
  virtual void OnError(std::uint64_t /*objid*/, std::int32_t /*err*/,
                       const std::u16string& /*text*/) {}
  // `evn` lives only during the call and is refilled for the next field.
  virtual void OnCliEvent(const ORVELBase::EventCliEvn& /*evn*/) {}
};

// A registration of one listener; the listener hears calls while the
// subscription lives. Movable, not copyable.
class Subscription {
 public:
  Subscription() = default;
  ~Subscription();
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Ends the registration at once; calls already running may still finish.
  void Reset();
  bool Active() const { return id_ != 0; }

 private:
  friend Subscription Listen(std::shared_ptr<Listener> listener);
  explicit Subscription(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Registers `listener` (which must not be null) for every receiver call from
// now on, in registration order after the listeners already registered.
[[nodiscard]] Subscription Listen(std::shared_ptr<Listener> listener);

}  // namespace orvel_base
