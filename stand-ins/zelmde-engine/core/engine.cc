#include "stand-ins/zelmde-engine/core/engine.h"

#include <sodium.h>

#include "orvelnet/text/ansi_utf8.h"
#include "stand-ins/zelmde-engine/core/settings.h"

namespace zelmde_engine {
namespace {

template <typename Handler, typename... Args>
void Call(Handler handler, Args... args) noexcept {
  if (!handler) return;
  try {
    handler(args...);
  } catch (...) {
    // Nothing a handler throws may cross back into the engine's caller.
  }
}

}  // namespace

Engine& Engine::Instance() {
  static Engine engine;
  return engine;
}

// Touching the list of finished event threads first makes it outlive the
// engine, whose destructor joins what is in it.
Engine::Engine() { JoinFinishedThreads(); }

Engine::~Engine() {
  // At exit: end the event threads and close the connections, but call no
  // handler: the host's objects may be gone already.
  for (auto& [id, session] : sessions_) {
    Taken taken = TakeObjects(session);
    CloseObjects(taken, true);
  }
  JoinFinishedThreads();
}

MDError Engine::Init(std::uint32_t sesmax) noexcept {
  try {
    JoinFinishedThreads();
    ReloadSettings();
  } catch (...) {
    return MDE_FAILED;
  }
  if (sesmax == 0) return MDE_FAILED;
  std::lock_guard lock(mutex_);
  initialised_ = true;
  sesmax_ = sesmax;
  return MDE_OK;
}

MDError Engine::OpenSession(const char* host, const char* user, const char* password,
                            const SesCliEvent* events, std::uint32_t* sesid, bool* flag,
                            std::uint32_t port) noexcept {
  if (!host || !user || !password || !sesid) return MDE_FAILED;
  try {
    JoinFinishedThreads();
  } catch (...) {
    return MDE_FAILED;
  }
  {
    std::lock_guard lock(mutex_);
    if (!initialised_ || sessions_.size() + opening_ >= sesmax_) return MDE_FAILED;
    ++opening_;
  }
  struct Release {
    Engine& engine;
    ~Release() {
      std::lock_guard lock(engine.mutex_);
      --engine.opening_;
    }
  } release{*this};
  try {
    Backend* backend = BackendForPort(port);
    if (!backend) return MDE_FAILED;
    std::string name = ORVELNetLib::AnsiToUtf8(user);
    std::string secret = ORVELNetLib::AnsiToUtf8(password);
    std::shared_ptr<Database> database;
    try {
      database = backend->Login(host, port, name, secret);
    } catch (...) {
    }
    sodium_memzero(secret.data(), secret.size());
    if (!database) return MDE_FAILED;
    std::lock_guard lock(mutex_);
    std::uint32_t id = nextId_++;
    Session& session = sessions_[id];
    session.database = database;
    if (events) session.handlers = *events;
    *sesid = id;
    if (flag) *flag = database->role() != Role::Reader;
    return MDE_OK;
  } catch (...) {
    return MDE_FAILED;
  }
}

Engine::Taken Engine::TakeObjects(Session& session) {
  Taken taken;
  for (std::uint32_t id : session.objects) {
    if (auto db = databases_.find(id); db != databases_.end()) {
      taken.databases.push_back(std::move(db->second));
      databases_.erase(db);
      removals_.fetch_add(1, std::memory_order_release);
    }
    if (auto ev = events_.find(id); ev != events_.end()) {
      taken.events.push_back(std::move(ev->second));
      events_.erase(ev);
    }
  }
  session.objects.clear();
  return taken;
}

void Engine::CloseObjects(Taken& taken, bool silently) noexcept {
  for (EventObject& object : taken.events) object.client->Stop();
  for (DbObject& object : taken.databases) {
    Outcome outcome;
    try {
      object.entry.client->Close(outcome);
    } catch (...) {
    }
    if (!silently) {
      outcome.fatal = false;
      Deliver(object.entry, outcome);
    }
  }
}

MDError Engine::CloseSession(std::uint32_t sesid) noexcept {
  try {
    JoinFinishedThreads();
  } catch (...) {
  }
  Taken taken;
  SesCliEvent handlers{};
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sesid);
    if (it == sessions_.end()) return MDE_FAILED;
    taken = TakeObjects(it->second);
    handlers = it->second.handlers;
    sessions_.erase(it);
  }
  CloseObjects(taken, false);
  Call(handlers.onSesClose, sesid);
  return MDE_OK;
}

void Engine::AbortSession(std::uint32_t sesid) noexcept {
  Taken taken;
  SesCliEvent handlers{};
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sesid);
    if (it == sessions_.end() || it->second.aborted) return;
    it->second.aborted = true;
    taken = TakeObjects(it->second);
    handlers = it->second.handlers;
  }
  CloseObjects(taken, false);
  for (DbObject& object : taken.databases) {
    Call(object.onObjAbort, sesid, object.entry.client->id());
  }
  for (EventObject& object : taken.events) {
    Call(object.onObjAbort, sesid, object.client->id());
  }
  Call(handlers.onSesAbort, sesid);
}

MDError Engine::NewDbClient(std::uint32_t sesid, OnObjAbort onObjAbort, const MDBCliEvent* events,
                            std::int32_t objdata, std::uint32_t* objid) noexcept {
  if (!objid) return MDE_FAILED;
  try {
    std::shared_ptr<Database> database;
    std::uint32_t id;
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(sesid);
      if (it == sessions_.end() || it->second.aborted) return MDE_FAILED;
      database = it->second.database;
      id = nextId_++;
    }
    DbObject object;
    object.entry.client = std::make_shared<DbClient>(id, sesid, database->Connect(), objdata);
    if (events) object.entry.handlers = *events;
    object.onObjAbort = onObjAbort;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sesid);
    if (it == sessions_.end() || it->second.aborted) return MDE_FAILED;
    it->second.objects.push_back(id);
    databases_.emplace(id, std::move(object));
    *objid = id;
    return MDE_OK;
  } catch (...) {
    return MDE_FAILED;
  }
}

MDError Engine::NewEventClient(std::uint32_t sesid, OnObjAbort onObjAbort,
                               const MDVCliEvent* events, std::int32_t objdata,
                               std::uint32_t* objid) noexcept {
  if (!objid) return MDE_FAILED;
  try {
    std::shared_ptr<Database> database;
    std::uint32_t id;
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(sesid);
      if (it == sessions_.end() || it->second.aborted) return MDE_FAILED;
      database = it->second.database;
      id = nextId_++;
    }
    EventObject object;
    object.client = std::make_shared<EventClient>(
        id, sesid, *database, objdata, events ? *events : MDVCliEvent{},
        [](std::uint32_t session) { Engine::Instance().AbortSession(session); });
    object.onObjAbort = onObjAbort;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sesid);
    if (it == sessions_.end() || it->second.aborted) return MDE_FAILED;
    it->second.objects.push_back(id);
    events_.emplace(id, std::move(object));
    *objid = id;
    return MDE_OK;
  } catch (...) {
    return MDE_FAILED;
  }
}

const Engine::DbEntry* Engine::FindDb(std::uint32_t objid) {
  struct Cached {
    std::uint32_t id = 0;
    std::uint64_t removals = 0;
    DbEntry entry;
  };
  thread_local Cached cached;
  if (cached.entry.client && cached.id == objid &&
      cached.removals == removals_.load(std::memory_order_acquire)) {
    return &cached.entry;
  }
  std::lock_guard lock(mutex_);
  auto it = databases_.find(objid);
  if (it == databases_.end()) return nullptr;
  cached.id = objid;
  cached.removals = removals_.load(std::memory_order_relaxed);
  cached.entry = it->second.entry;
  return &cached.entry;
}

std::shared_ptr<EventClient> Engine::FindEvent(std::uint32_t objid) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(objid);
  if (it == events_.end()) return nullptr;
  return it->second.client;
}

void Engine::Deliver(const DbEntry& entry, const Outcome& outcome) noexcept {
  if (!entry.client) return;
  std::uint32_t id = entry.client->id();
  std::int32_t objdata = entry.client->objdata();
  for (const Notification& note : outcome.notes) {
    if (note.kind == Notification::Kind::kError) {
      Call(entry.handlers.onError, id, objdata, static_cast<std::int32_t>(note.code),
           note.text.c_str());
    } else {
      Call(entry.handlers.onBlockEnd, id, objdata, note.commit);
    }
  }
  if (outcome.fatal) AbortSession(entry.client->sesid());
}

}  // namespace zelmde_engine
