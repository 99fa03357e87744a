#include "stand-ins/zelmde-engine/core/event_client.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "orvelnet/text/ansi_utf8.h"
#include "stand-ins/zelmde-engine/core/commit_signal.h"
#include "stand-ins/zelmde-engine/core/event_codec.h"
#include "stand-ins/zelmde-engine/core/settings.h"

namespace zelmde_engine {
namespace {

constexpr int kBatch = 256;

std::mutex finished_mutex;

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
  std::lock_guard lock(finished_mutex);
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

void JoinFinishedThreads() {
  std::vector<std::thread> joinable;
  {
    std::lock_guard lock(finished_mutex);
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
      poll_(database.OpenEventLog()) {}

EventClient::~EventClient() {
  // Stop() ran before the last reference went; a thread still attached here
  // would be a fault of the engine, so end it rather than terminate.
  if (thread_.joinable()) {
    stop_ = true;
    WakeWaiters();
    if (thread_.get_id() == std::this_thread::get_id()) {
      JoinLater(std::move(thread_));
    } else {
      thread_.join();
    }
  }
}

std::int64_t EventClient::LogEnd() { return control_->End(); }

MDError EventClient::BlockBeg() {
  std::lock_guard lock(mutex_);
  if (inBlock_ || stop_) return MDE_FAILED;
  inBlock_ = true;
  pending_.clear();
  return MDE_OK;
}

MDError EventClient::Conn(const char* name) {
  if (!name) return MDE_FAILED;
  std::string utf8 = ORVELNetLib::AnsiToUtf8(name);
  std::lock_guard lock(mutex_);
  if (stop_) return MDE_FAILED;
  if (inBlock_) {
    pending_.push_back(std::move(utf8));
    return MDE_OK;
  }
  try {
    Subscribe({std::move(utf8)});
    return MDE_OK;
  } catch (const std::exception&) {
    return MDE_FAILED;
  }
}

MDError EventClient::BlockEnd(bool finish) {
  std::lock_guard lock(mutex_);
  if (!inBlock_) return MDE_FAILED;
  inBlock_ = false;
  std::vector<std::string> names = std::move(pending_);
  pending_.clear();
  if (!finish) return MDE_OK;
  try {
    Subscribe(names);
    return MDE_OK;
  } catch (const std::exception&) {
    return MDE_FAILED;
  }
}

void EventClient::Subscribe(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::int64_t end = LogEnd();
  for (const std::string& name : names) {
    // A name subscribed again keeps its earlier start.
    subscribed_.emplace(name, end);
  }
  if (!thread_.joinable()) {
    cursor_ = end;
    thread_ = std::thread([self = shared_from_this()] { self->Run(); });
  }
}

void EventClient::Stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    thread = std::move(thread_);
  }
  WakeWaiters();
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
    if (!PollOnce()) return;
    generation = poll_->Wait(generation, CurrentSettings().pollInterval, stop_);
  }
}

bool EventClient::PollOnce() {
  for (;;) {
    std::size_t read = 0;
    try {
      std::vector<LoggedEvent> events = poll_->Read(cursor_, kBatch);
      read = events.size();
      for (LoggedEvent& entry : events) {
        if (stop_) return false;
        std::int64_t count = 1;
        try {
          count = EventCount(entry.fields);
        } catch (const std::runtime_error&) {
          // an entry this engine did not write: it counts as one event
        }
        std::int64_t first = entry.seq - count + 1;
        std::int64_t lost = first - cursor_ - 1;
        cursor_ = entry.seq;
        if (lost > 0) DeliverLost(lost);
        std::int64_t since = 0;
        {
          std::lock_guard lock(mutex_);
          auto it = subscribed_.find(entry.name);
          if (it == subscribed_.end()) continue;
          since = it->second;
        }
        if (entry.seq > since) DeliverLogged(entry, std::max<std::int64_t>(since - first + 1, 0));
      }
    } catch (const std::exception& error) {
      if (poll_->IsFatal(error)) {
        if (onFatal_) onFatal_(sesid_);
        return false;
      }
      return true;  // busy or the like: try again at the next poll
    }
    if (read < static_cast<std::size_t>(kBatch)) return true;
  }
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

void EventClient::DeliverLogged(const LoggedEvent& entry, std::int64_t skip) {
  std::vector<std::vector<EventField>> events;
  try {
    events = DecodeEvents(entry.fields);
  } catch (const std::runtime_error&) {
    return;  // an entry this engine did not write; nothing to deliver
  }
  std::string name = ORVELNetLib::Utf8ToAnsi(entry.name);
  for (std::size_t e = static_cast<std::size_t>(skip); e < events.size(); ++e) {
    if (stop_) return;
    DeliverFields(name, events[e]);
  }
}

void EventClient::DeliverFields(const std::string& name, const std::vector<EventField>& decoded) {
  std::vector<MDRFieldVal> fields(decoded.size());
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
