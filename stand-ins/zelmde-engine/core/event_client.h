// The event client object: subscriptions to event names and the engine
// thread that delivers them.
//
// The first subscription starts one thread for the object. It reads the
// event log with its own reader from the last sequence number it has
// seen, every poll interval (ZELMDE_LOCAL_POLL_MS) and at once when a
// connection of this process commits events, and calls onEvnCliEvn for each
// committed event whose name the object subscribed to, in commit order. A
// subscription starts at the log's end when its block ends: events committed
// before are not delivered. When the log has dropped events the thread had
// not read yet (it fell more than ZELMDE_LOCAL_EVENT_KEEP events behind), it
// delivers one event "ZELMDE_EVENTS_LOST" with the field COUNT first.
//
// Durable subscribers: an object whose first subscription gives the
// parameter text SUBSCRIBER=<name> reads the log from the cursor kept under
// <name> in the database (from the log's end the first time), and stores its
// cursor after each round of reading and when it ends. An object that
// subscribes again under the same name, in this process or another, after
// the first has ended, receives every event committed since, once, before
// new ones (lost ones reported as above). When the connection is lost before
// the cursor is stored, the process keeps it, and a subscriber of this
// process that returns under the name goes on from there. After a crash, the
// events handled since the last stored cursor (at most one round) come again.
//
// Event numbers: a subscription whose parameter text gives EVENT_NUMBER=1
// (or YES) gets one more field after the event's own, ZELMDE_EVENT_NUMBER
// (code 6, a whole number): the event's number in the log, the one a
// durable cursor counts. An event that comes again after a crash comes with
// the number it had, so a host can drop the repeat. Other subscriptions get
// the event's fields only.
//
// Ownership: owned by the engine's registry and, while it runs, by its
// thread. Threads: the members lock the object; handlers run on the object's
// thread without any engine lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvelnet/native/zelmde.h"
#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/core/event_codec.h"
#include "stand-ins/zelmde-engine/core/mutex.h"

namespace zelmde_engine {

inline constexpr const char* kEventsLostName = "ZELMDE_EVENTS_LOST";
inline constexpr const char* kEventNumberField = "ZELMDE_EVENT_NUMBER";

// Joins the event threads that ended their own session from inside a handler
// (they cannot join themselves); the engine calls it at its next MDEInit,
// MDSesOpen or MDESesClose and at exit. Skips the calling thread.
// REQUIRES: no engine lock held.
void JoinFinishedThreads();

class EventClient : public std::enable_shared_from_this<EventClient> {
 public:
  // `onFatal` is called on the object's thread when its database becomes
  // unusable.
  // `database` is the session's: the object reads its event log with two
  // readers of its own (one for the callers, one for the thread).
  EventClient(std::uint32_t id, std::uint32_t sesid, Database& database, std::int32_t objdata,
              MDVCliEvent handlers, std::function<void(std::uint32_t sesid)> onFatal);
  ~EventClient();
  EventClient(const EventClient&) = delete;
  EventClient& operator=(const EventClient&) = delete;

  std::uint32_t id() const { return id_; }
  std::uint32_t sesid() const { return sesid_; }

  MDError BlockBeg() EXCLUDES(mutex_);
  // Subscribes to `name` (ANSI): at the block's end, or at once outside one.
  // A parameter text `SUBSCRIBER=<name>` makes the object a durable
  // subscriber of that name, `EVENT_NUMBER=1` adds the event's number to
  // the name's events (see the class comment).
  MDError Conn(const char* name, const char* prm) EXCLUDES(mutex_);
  MDError BlockEnd(bool finish) EXCLUDES(mutex_);

  // Ends the thread: joins it, or lets it finish alone when called on it.
  void Stop() EXCLUDES(mutex_);

 private:
  // One name subscribed to: the last sequence number before its
  // subscription, and whether its events carry their number.
  struct Subscription {
    std::int64_t since = 0;
    bool numbered = false;
  };
  struct Pending {
    std::string name;
    bool numbered = false;
  };
  void Subscribe(const std::vector<Pending>& names, const std::string& subscriber) REQUIRES(mutex_);
  std::int64_t LogEnd() REQUIRES(mutex_);
  void Run() noexcept;
  bool PollOnce();  // false when the thread must end
  // Delivers what of `entry` the object wants; false when it must stop.
  bool DeliverEntry(const LoggedEvent& entry);
  void DeliverLost(std::int64_t lost);
  void SaveCursor(bool mayWait) noexcept;
  // `number`: the event's number, delivered as a last field; none: without.
  void DeliverFields(const std::string& name, const std::vector<EventField>& fields,
                     std::optional<std::int64_t> number);
  void Deliver(const char* name, std::vector<MDRFieldVal>& fields);

  const std::uint32_t id_;
  const std::uint32_t sesid_;
  const std::int32_t objdata_;
  const MDVCliEvent handlers_;
  const std::function<void(std::uint32_t)> onFatal_;

  Mutex mutex_;
  const std::unique_ptr<EventLog> control_ PT_GUARDED_BY(mutex_);  // the callers' reader
  const std::unique_ptr<EventLog> poll_;                           // the thread's reader
  bool inBlock_ GUARDED_BY(mutex_) = false;
  std::vector<Pending> pending_ GUARDED_BY(mutex_);  // names waiting for the block's end
  // By UTF-8 name.
  std::map<std::string, Subscription> subscribed_ GUARDED_BY(mutex_);
  std::thread thread_ GUARDED_BY(mutex_);
  std::atomic<bool> stop_{false};
  std::int64_t cursor_ = 0;  // the last sequence number handled; the thread's own once it runs
  std::string pendingSubscriber_ GUARDED_BY(mutex_);  // the block's SUBSCRIBER
  std::string subscriber_;         // UTF-8; empty for none; fixed once the thread runs
  std::string store_;              // the database's Identity(), for RememberUnsaved
  std::int64_t savedCursor_ = -1;  // the thread's: the cursor as last stored
};

}  // namespace zelmde_engine
