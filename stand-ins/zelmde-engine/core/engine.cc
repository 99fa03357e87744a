/*
 * Opens and ends sessions, keeps their client objects by id, and runs the host's handlers for what
 * happens to them. Init has to succeed before a session can open. A new object gets its id under
 * the registry's lock, is built without it, and is filed only if its session is still live.
 * Closing and aborting go the other way: the objects leave the maps under the lock and are closed
 * and reported after it is released. The reason for a failed open is kept per thread, apart from
 * the registry.
 */
#include "stand-ins/zelmde-engine/core/engine.h"

#include <sodium.h>

#include <string>

#include "orvelnet/text/ansi_utf8.h"
#include "stand-ins/zelmde-engine/core/settings.h"

namespace zelmde_engine {
namespace {

// Each handler of the host is run through here. A null handler is skipped, so a host may leave out
// the ones it does not need.
template <typename Handler, typename... Args>
void Call(Handler handler, Args... args) noexcept {
  if (!handler) return;
  try {
    handler(args...);
  } catch (...) {
    // Nothing a handler throws may cross back into the engine's caller.
  }
}

// Per thread, so that opens running at the same time on other threads cannot replace each other's
// reason.
thread_local std::string last_open_failure;
// Tells OpenSession whether the backend gave its own reason during the login. It is reset at each
// open because a refused client object sets it too.
thread_local bool open_failure_noted = false;

// Records why MDSesOpen failed and returns its status.
MDError OpenFailed(std::string why) noexcept {
  NoteOpenFailure(std::move(why));
  return MDE_FAILED;
}

}  // namespace

void NoteOpenFailure(std::string why) noexcept {
  try {
    last_open_failure = std::move(why);
  } catch (...) {
    last_open_failure.clear();
  }
  // Set even where the text was lost, so that OpenSession does not report a wrong password in
  // place of another reason.
  open_failure_noted = true;
}

std::string LastOpenFailure() { return last_open_failure; }

std::int64_t LastStatementChanges(std::uint32_t objid) {
  const Engine::DbEntry* entry = Engine::Instance().FindDb(objid);
  return entry && entry->client ? entry->client->SqlChanges() : -1;
}

std::int64_t LastArchiveNewValues(std::uint32_t objid) {
  const Engine::DbEntry* entry = Engine::Instance().FindDb(objid);
  return entry && entry->client ? entry->client->NewArchiveValues() : -1;
}

void CountNewArchiveValues(std::uint32_t objid) {
  const Engine::DbEntry* entry = Engine::Instance().FindDb(objid);
  if (entry && entry->client) entry->client->CountNewArchiveValues();
}

// Touching the list of finished event threads first makes it outlive the
// engine, whose destructor joins what is in it.
Engine::Engine() { JoinFinishedThreads(); }

Engine::~Engine() {
  // At exit: end the event threads and close the connections, but call no
  // handler: the host's objects may be gone already.
  std::vector<Taken> taken;
  {
    MutexLock lock(mutex_);
    for (auto& [id, session] : sessions_) taken.push_back(TakeObjects(session));
  }
  // Closed without the lock: stopping an event client joins its thread, and that thread may itself
  // be waiting for the lock in AbortSession.
  for (Taken& objects : taken) CloseObjects(objects, true);
  JoinFinishedThreads();
}

MDError Engine::Init(std::uint32_t sesmax) noexcept {
  try {
    JoinFinishedThreads();
    ReloadSettings();
  } catch (...) {
    return MDE_FAILED;
  }
  // A limit of 0 is refused and leaves an earlier limit in force, though the settings have been
  // reloaded by then. A later call with another limit replaces the old one and closes no session.
  if (sesmax == 0) return MDE_FAILED;
  MutexLock lock(mutex_);
  initialised_ = true;
  sesmax_ = sesmax;
  return MDE_OK;
}

MDError Engine::OpenSession(const char* host, const char* user, const char* password,
                            const SesCliEvent* events, std::uint32_t* sesid, bool* flag,
                            std::uint32_t port) noexcept {
  last_open_failure.clear();
  open_failure_noted = false;
  if (!host || !user || !password || !sesid) {
    return OpenFailed("a host, user or password is missing");
  }
  try {
    JoinFinishedThreads();
  } catch (...) {
    return OpenFailed("the engine failed");
  }
  {
    MutexLock lock(mutex_);
    if (!initialised_ || sesmax_ == 0) return OpenFailed("the engine is not initialised (MDEInit)");
    // Logins still running count as sessions, since the lock is not held during a login. With a
    // limit of 2, one session open and one login running, 1 + 1 >= 2 refuses a third caller.
    if (sessions_.size() + opening_ >= sesmax_) {
      return OpenFailed("the limit of " + std::to_string(sesmax_) + " open sessions is reached");
    }
    ++opening_;
  }
  // Gives the place back on every way out, by return or by exception.
  struct Release {
    Engine& engine;
    ~Release() {
      MutexLock lock(engine.mutex_);
      --engine.opening_;
    }
  } release{*this};
  try {
    Backend* backend = BackendForPort(port);
    if (!backend) return OpenFailed("no backend serves port " + std::to_string(port));
    std::string name = ORVELNetLib::AnsiToUtf8(user);
    std::string secret = ORVELNetLib::AnsiToUtf8(password);
    std::shared_ptr<Database> database;
    // What Login throws is swallowed here, so that the password copy below is wiped on this path
    // too and the failure is reported like a null database.
    try {
      database = backend->Login(host, port, name, secret);
    } catch (...) {
    }
    sodium_memzero(secret.data(), secret.size());
    if (!database) {
      // A backend that says no more refuses as a login does.
      if (!open_failure_noted) NoteOpenFailure("wrong user name or password");
      return MDE_FAILED;
    }
    // This lock ends with the try block, before the destructor of release takes the same mutex.
    // Until then the new session counts twice, which can refuse another open for a moment but
    // cannot exceed the limit.
    MutexLock lock(mutex_);
    std::uint32_t id = nextId_++;
    Session& session = sessions_[id];
    session.database = database;
    if (events) session.handlers = *events;
    *sesid = id;
    // True for every role but Reader.
    if (flag) *flag = database->role() != Role::Reader;
    return MDE_OK;
  } catch (const std::bad_alloc&) {
    return OpenFailed("out of memory");
  } catch (...) {
    return OpenFailed("the engine failed");
  }
}

// Moves the session's objects out of both maps, as its list of ids does not tell which kind each
// one is. The caller then owns them and can close them without the lock.
Engine::Taken Engine::TakeObjects(Session& session) {
  mutex_.AssertHeld();
  Taken taken;
  for (std::uint32_t id : session.objects) {
    if (auto db = databases_.find(id); db != databases_.end()) {
      taken.databases.push_back(std::move(db->second));
      databases_.erase(db);
      // Makes the cached look-ups of all threads miss, so none of them finds the removed client
      // again through its cache.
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
  // Event clients stop first, so apart from a handler that is itself closing the session, no event
  // is still being handled while the connections close.
  for (EventObject& object : taken.events) object.client->Stop();
  for (DbObject& object : taken.databases) {
    Outcome outcome;
    try {
      object.entry.client->Close(outcome);
    } catch (...) {
    }
    if (!silently) {
      // The session is already being ended, so Deliver must not start an abort for it.
      outcome.fatal = false;
      Deliver(object.entry, outcome);
    }
  }
}

// Works on an aborted session too: its objects are gone by then, so only onSesClose is called. A
// second close finds no session and fails.
MDError Engine::CloseSession(std::uint32_t sesid) noexcept {
  try {
    JoinFinishedThreads();
  } catch (...) {
  }
  Taken taken;
  SesCliEvent handlers{};
  {
    MutexLock lock(mutex_);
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
    MutexLock lock(mutex_);
    auto it = sessions_.find(sesid);
    // Several objects of one session can report the same unusable database; only the first report
    // gets past this flag. The session itself stays in the map, and counts towards the limit,
    // until CloseSession.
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

// The id is used up even if building the object fails later, so gaps in the ids are normal.
std::shared_ptr<Database> Engine::ReserveObject(std::uint32_t sesid, std::uint32_t* id) {
  MutexLock lock(mutex_);
  auto it = sessions_.find(sesid);
  if (it == sessions_.end() || it->second.aborted) return nullptr;
  *id = nextId_++;
  return it->second.database;
}

bool Engine::FileUnderSession(std::uint32_t sesid, std::uint32_t id) {
  auto it = sessions_.find(sesid);
  if (it == sessions_.end() || it->second.aborted) return false;
  it->second.objects.push_back(id);
  return true;
}

MDError Engine::NewDbClient(std::uint32_t sesid, OnObjAbort onObjAbort, const MDBCliEvent* events,
                            std::int32_t objdata, std::uint32_t* objid) noexcept {
  if (!objid) return MDE_FAILED;
  try {
    std::uint32_t id = 0;
    std::shared_ptr<Database> database = ReserveObject(sesid, &id);
    if (!database) return MDE_FAILED;
    DbObject object;
    object.entry.client = std::make_shared<DbClient>(id, sesid, database->Connect(), objdata);
    if (events) object.entry.handlers = *events;
    object.onObjAbort = onObjAbort;
    MutexLock lock(mutex_);
    // The session may have been closed or aborted during Connect. On this return the lock is
    // released before the unfiled object is destroyed, because it was declared after it.
    if (!FileUnderSession(sesid, id)) return MDE_FAILED;
    databases_.emplace(id, std::move(object));
    *objid = id;
    return MDE_OK;
  } catch (const std::exception& error) {
    // Its connection was refused (a server full or starting up, ...).
    NoteOpenFailure(error.what());
    return MDE_FAILED;
  } catch (...) {
    return MDE_FAILED;
  }
}

MDError Engine::NewEventClient(std::uint32_t sesid, OnObjAbort onObjAbort,
                               const MDVCliEvent* events, std::int32_t objdata,
                               std::uint32_t* objid) noexcept {
  if (!objid) return MDE_FAILED;
  try {
    std::uint32_t id = 0;
    std::shared_ptr<Database> database = ReserveObject(sesid, &id);
    if (!database) return MDE_FAILED;
    EventObject object;
    // The callback runs on the event client's own thread when its log becomes unusable. It goes
    // through AbortSession, which stops this client as well; Stop then leaves the thread to be
    // joined later instead of joining itself.
    object.client = std::make_shared<EventClient>(
        id, sesid, *database, objdata, events ? *events : MDVCliEvent{},
        [](std::uint32_t session) { Engine::Instance().AbortSession(session); });
    object.onObjAbort = onObjAbort;
    MutexLock lock(mutex_);
    if (!FileUnderSession(sesid, id)) return MDE_FAILED;
    events_.emplace(id, std::move(object));
    *objid = id;
    return MDE_OK;
  } catch (const std::exception& error) {
    NoteOpenFailure(error.what());
    return MDE_FAILED;
  } catch (...) {
    return MDE_FAILED;
  }
}

const Engine::DbEntry* Engine::FindDbSlow(std::uint32_t objid, DbCache& cached) {
  MutexLock lock(mutex_);
  auto it = databases_.find(objid);
  if (it == databases_.end()) return nullptr;
  cached.id = objid;
  // Relaxed is enough here, as the counter only changes under the lock held now.
  cached.removals = removals_.load(std::memory_order_relaxed);
  cached.entry = it->second.entry;
  return &cached.entry;
}

std::shared_ptr<EventClient> Engine::FindEvent(std::uint32_t objid) {
  MutexLock lock(mutex_);
  auto it = events_.find(objid);
  if (it == events_.end()) return nullptr;
  // The shared pointer keeps the client alive for the caller even if its session closes meanwhile.
  return it->second.client;
}

// The entry is read again after each handler, and a handler may call the engine, so it has to
// outlive such calls; the entry in FindDb's cache may be replaced by them.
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
  // Comes last, so the host hears of the error itself before the abort it leads to.
  if (outcome.fatal) AbortSession(entry.client->sesid());
}

}  // namespace zelmde_engine
