#include "stand-ins/zelmde-engine/core/event_client.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#include "orvelnet/text/ansi_utf8.h"
#include "port/thread_annotations.h"
#include "stand-ins/zelmde-engine/core/commit_signal.h"
#include "stand-ins/zelmde-engine/core/event_codec.h"
#include "stand-ins/zelmde-engine/core/names.h"
#include "stand-ins/zelmde-engine/core/parameters.h"
#include "stand-ins/zelmde-engine/core/settings.h"

namespace zelmde_engine {
namespace {

// The cursors of durable subscribers that handled events but could not store
// the cursor (the connection went first), by store and name: one that comes
// back in this process goes on from there instead of getting them again.
port::Mutex unsavedMutex;
std::map<std::string, std::int64_t> unsavedCursors GUARDED_BY(unsavedMutex);

std::string UnsavedKey(const std::string& store, const std::string& subscriber) {
  return store.empty() ? std::string() : store + '\0' + subscriber;
}

void RememberUnsaved(const std::string& key, std::int64_t cursor) {
  if (key.empty()) return;
  port::MutexLock lock(unsavedMutex);
  std::int64_t& kept = unsavedCursors[key];
  kept = std::max(kept, cursor);
}

// The kept cursor, once; -1 for none.
std::int64_t TakeUnsaved(const std::string& key) {
  if (key.empty()) return -1;
  port::MutexLock lock(unsavedMutex);
  auto it = unsavedCursors.find(key);
  if (it == unsavedCursors.end()) return -1;
  std::int64_t cursor = it->second;
  unsavedCursors.erase(it);
  return cursor;
}

constexpr int kBatch = 256;

Mutex finished_mutex;

// Threads waiting to be joined; whatever is left at exit is joined then.
struct FinishedThreads {
  std::vector<std::thread> threads;
  ~FinishedThreads() {
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
};

std::vector<std::thread>& Finished() {
  static FinishedThreads finished;
  return finished.threads;
}

// A thread that was told to stop from inside itself: joined later.
void JoinLater(std::thread thread) {
  MutexLock lock(finished_mutex);
  Finished().push_back(std::move(thread));
}

void CopyName(char (&target)[64], const std::string& ansi) {
  std::memset(target, 0, sizeof target);
  std::memcpy(target, ansi.data(), std::min(ansi.size(), sizeof target - 1));
}

}  // namespace

std::uint64_t EventLog::Wait(std::uint64_t seen, std::chrono::milliseconds timeout,
                             const std::atomic<bool>& stop) {
  return WaitForCommit(seen, timeout, stop);
}

std::uint64_t EventLog::Generation() { return CommitGeneration(); }

void EventLog::WakeUp() { WakeWaiters(); }

void JoinFinishedThreads() {
  std::vector<std::thread> joinable;
  {
    MutexLock lock(finished_mutex);
    auto& finished = Finished();
    for (auto it = finished.begin(); it != finished.end();) {
      if (it->get_id() == std::this_thread::get_id()) {
        ++it;
      } else {
        joinable.push_back(std::move(*it));
        it = finished.erase(it);
      }
    }
  }
  for (std::thread& thread : joinable) thread.join();
}

EventClient::EventClient(std::uint32_t id, std::uint32_t sesid, Database& database,
                         std::int32_t objdata, MDVCliEvent handlers,
                         std::function<void(std::uint32_t)> onFatal)
    : id_(id),
      sesid_(sesid),
      objdata_(objdata),
      handlers_(handlers),
      onFatal_(std::move(onFatal)),
      control_(database.OpenEventLog()),
      poll_(database.OpenEventLog()),
      store_(database.Identity()) {}

EventClient::~EventClient() {
  // Stop() ran before the last reference went; a thread still attached here
  // would be a fault of the engine, so end it rather than terminate.
  if (thread_.joinable()) {
    stop_ = true;
    poll_->WakeUp();
    if (thread_.get_id() == std::this_thread::get_id()) {
      JoinLater(std::move(thread_));
    } else {
      thread_.join();
    }
  }
}

std::int64_t EventClient::LogEnd() {
  mutex_.AssertHeld();
  return control_->End();
}

MDError EventClient::BlockBeg() {
  MutexLock lock(mutex_);
  if (inBlock_ || stop_) return MDE_FAILED;
  inBlock_ = true;
  pending_.clear();
  return MDE_OK;
}

MDError EventClient::Conn(const char* name, const char* prm) {
  if (!name) return MDE_FAILED;
  try {
    Pending pending{ORVELNetLib::AnsiToUtf8(name), false};
    Parameters parameters(ORVELNetLib::AnsiToUtf8(prm ? prm : ""));
    std::string subscriber = parameters.Find("SUBSCRIBER").value_or("");
    if (std::optional<std::string> numbered = parameters.Find("EVENT_NUMBER")) {
      std::string value = Fold(*numbered);
      if (value != "0" && value != "1" && value != "NO" && value != "YES") return MDE_FAILED;
      pending.numbered = value == "1" || value == "YES";
    }
    MutexLock lock(mutex_);
    if (stop_) return MDE_FAILED;
    if (inBlock_) {
      // One block names one subscriber at most.
      if (!subscriber.empty()) {
        if (!pendingSubscriber_.empty() && pendingSubscriber_ != subscriber) return MDE_FAILED;
        pendingSubscriber_ = subscriber;
      }
      pending_.push_back(std::move(pending));
      return MDE_OK;
    }
    Subscribe({std::move(pending)}, subscriber);
    return MDE_OK;
  } catch (const std::exception&) {
    return MDE_FAILED;
  }
}

MDError EventClient::BlockEnd(bool finish) {
  MutexLock lock(mutex_);
  if (!inBlock_) return MDE_FAILED;
  inBlock_ = false;
  std::vector<Pending> names = std::move(pending_);
  pending_.clear();
  std::string subscriber = std::move(pendingSubscriber_);
  pendingSubscriber_.clear();
  if (!finish) return MDE_OK;
  try {
    Subscribe(names, subscriber);
    return MDE_OK;
  } catch (const std::exception&) {
    return MDE_FAILED;
  }
}

void EventClient::Subscribe(const std::vector<Pending>& names, const std::string& subscriber) {
  if (names.empty()) return;
  bool running = thread_.joinable();
  // The object's subscriber is named before its thread starts, once.
  if (!subscriber.empty() && subscriber != subscriber_ && (running || !subscriber_.empty())) {
    throw std::invalid_argument("the object reads the log under another subscriber");
  }
  std::int64_t start = LogEnd();
  if (!subscriber.empty() && !running) {
    // A durable subscriber goes on from its stored cursor; a new one starts
    // at the log's end and is stored there.
    if (std::optional<std::int64_t> stored = control_->LoadCursor(subscriber)) {
      // Past the log's end the kept one belongs to a store made anew.
      std::int64_t kept = TakeUnsaved(UnsavedKey(store_, subscriber));
      start = std::max(*stored, kept <= start ? kept : -1);
    } else {
      control_->SaveCursor(subscriber, start, true);
    }
    subscriber_ = subscriber;
  }
  for (const Pending& name : names) {
    // A name subscribed again keeps its earlier start; asking for numbers
    // once is enough.
    auto [it, added] = subscribed_.emplace(name.name, Subscription{start, name.numbered});
    if (!added) it->second.numbered = it->second.numbered || name.numbered;
  }
  if (!running) {
    cursor_ = start;
    thread_ = std::thread([self = shared_from_this()] { self->Run(); });
  }
}

void EventClient::Stop() {
  std::thread thread;
  {
    MutexLock lock(mutex_);
    stop_ = true;
    thread = std::move(thread_);
  }
  poll_->WakeUp();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    // A handler closed its own session: the loop ends when it returns, and
    // the engine joins the thread at its next call.
    JoinLater(std::move(thread));
  } else {
    thread.join();
  }
}

void EventClient::Run() noexcept {
  std::uint64_t generation = poll_->Generation();
  while (!stop_) {
    if (!PollOnce()) break;
    generation = poll_->Wait(generation, CurrentSettings().pollInterval, stop_);
  }
  SaveCursor(true);
}

void EventClient::SaveCursor(bool mayWait) noexcept {
  if (subscriber_.empty() || cursor_ == savedCursor_) return;
  try {
    poll_->SaveCursor(subscriber_, cursor_, mayWait);
    savedCursor_ = cursor_;
  } catch (...) {
    // Kept for the next round; when this is the last one, the process keeps
    // it for a subscriber that comes back under the name.
    try {
      RememberUnsaved(UnsavedKey(store_, subscriber_), cursor_);
    } catch (...) {
      // out of memory: the events since the stored cursor come again
    }
  }
}

bool EventClient::PollOnce() {
  for (;;) {
    std::size_t read = 0;
    try {
      std::vector<LoggedEvent> entries = poll_->Read(cursor_, kBatch);
      read = entries.size();
      for (LoggedEvent& entry : entries) {
        if (!DeliverEntry(entry)) return false;
      }
    } catch (const std::exception& error) {
      if (poll_->IsFatal(error)) {
        if (onFatal_) onFatal_(sesid_);
        return false;
      }
      return true;  // busy or the like: try again at the next poll
    }
    // A durable subscriber's cursor is stored after each round it read.
    if (read > 0) SaveCursor(false);
    if (read < static_cast<std::size_t>(kBatch)) return true;
  }
}

bool EventClient::DeliverEntry(const LoggedEvent& entry) {
  if (stop_) return false;
  std::int64_t count = 1;
  try {
    count = EventCount(entry.fields);
  } catch (const std::runtime_error&) {
    // an entry this engine did not write: it counts as one event
  }
  std::int64_t first = entry.seq - count + 1;
  if (std::int64_t lost = first - cursor_ - 1; lost > 0) {
    DeliverLost(lost);
    cursor_ = first - 1;
  }
  std::optional<std::int64_t> since;
  bool numbered = false;
  {
    MutexLock lock(mutex_);
    auto it = subscribed_.find(entry.name);
    if (it != subscribed_.end()) {
      since = it->second.since;
      numbered = it->second.numbered;
    }
  }
  if (!since || entry.seq <= std::max(*since, cursor_)) {
    cursor_ = std::max(cursor_, entry.seq);
    return true;
  }
  std::vector<std::vector<EventField>> events;
  try {
    events = DecodeEvents(entry.fields);
  } catch (const std::runtime_error&) {
    cursor_ = entry.seq;
    return true;  // an entry this engine did not write; nothing to deliver
  }
  std::string name = ORVELNetLib::Utf8ToAnsi(entry.name);
  // Each event moves the cursor once it is handled, so a subscriber that
  // stops half way through an entry goes on from the next event.
  for (std::size_t e = 0; e < events.size(); ++e) {
    std::int64_t seq = first + static_cast<std::int64_t>(e);
    if (seq <= cursor_ || seq <= *since) continue;
    if (stop_) return false;
    DeliverFields(name, events[e], numbered ? std::optional<std::int64_t>(seq) : std::nullopt);
    cursor_ = seq;
  }
  cursor_ = std::max(cursor_, entry.seq);
  return true;
}

void EventClient::DeliverLost(std::int64_t lost) {
  std::vector<MDRFieldVal> fields(1);
  std::memset(fields.data(), 0, sizeof(MDRFieldVal));
  CopyName(fields[0].Name, "COUNT");
  if (lost <= std::numeric_limits<std::int32_t>::max()) {
    fields[0].TypeId = MDT_INT;
    fields[0].Value.vInt = static_cast<std::int32_t>(lost);
  } else {
    fields[0].TypeId = MDT_DOUBLE;
    fields[0].Value.vDouble = static_cast<double>(lost);
  }
  Deliver(kEventsLostName, fields);
}

void EventClient::DeliverFields(const std::string& name, const std::vector<EventField>& decoded,
                                std::optional<std::int64_t> number) {
  std::vector<MDRFieldVal> fields(decoded.size() + (number ? 1 : 0));
  std::vector<std::string> texts(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const EventField& source = decoded[i];
    MDRFieldVal& field = fields[i];
    std::memset(&field, 0, sizeof field);
    CopyName(field.Name, ORVELNetLib::Utf8ToAnsi(source.name));
    field.TypeId = source.code;
    field.NullInd = source.null ? -1 : 0;
    field.NullFlag = source.null ? 1 : 0;
    switch (source.code) {
      case MDT_BOOL:
        field.Value.vBool = source.integer != 0 ? 1 : 0;
        break;
      case MDT_BYTE:
        field.Value.vByte = static_cast<std::uint8_t>(source.integer);
        break;
      case MDT_SMALL:
        field.Value.vSmall = static_cast<std::int16_t>(source.integer);
        break;
      case MDT_INT:
      case MDT_UNIXDT:
        field.Value.vInt = static_cast<std::int32_t>(source.integer);
        break;
      case MDT_FLOAT:
        field.Value.vFloat = static_cast<float>(source.real);
        break;
      case MDT_TEXT:
      case MDT_TEXT2:
      case MDT_BLOB:
        texts[i] = source.code == MDT_BLOB ? source.bytes : ORVELNetLib::Utf8ToAnsi(source.bytes);
        field.Value.vText.Len = static_cast<std::uint32_t>(texts[i].size());
        field.Value.vText.Text = texts[i].c_str();
        break;
      default:  // 6, 11, 12
        field.Value.vDouble = source.real;
    }
  }
  if (number) {
    // Exact as a double up to 2^53, far beyond any log's numbers.
    MDRFieldVal& field = fields.back();
    std::memset(&field, 0, sizeof field);
    CopyName(field.Name, kEventNumberField);
    field.TypeId = MDT_DOUBLE;
    field.Value.vDouble = static_cast<double>(*number);
  }
  Deliver(name.c_str(), fields);
}

void EventClient::Deliver(const char* name, std::vector<MDRFieldVal>& fields) {
  if (!handlers_.onEvnCliEvn || stop_) return;
  try {
    handlers_.onEvnCliEvn(id_, objdata_, name, static_cast<std::int32_t>(fields.size()),
                          fields.empty() ? nullptr : fields.data());
  } catch (...) {
    // A handler that throws loses only its own event.
  }
}

}  // namespace zelmde_engine
