// The engine's registry: the session limit, the open sessions with their
// users and roles, and the client objects of each session, by id.
//
// Ids of sessions and objects come from one counter starting at 1, so no
// two are ever alike within a process.
//
// Threads: every member may be called from any thread. The registry's lock
// is never held while a client object works or a handler runs.
// Failure: members return MDE_FAILED; nothing is thrown.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvelnet/native/zelmde.h"
#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/core/db_client.h"
#include "stand-ins/zelmde-engine/core/event_client.h"
#include "stand-ins/zelmde-engine/core/mutex.h"

namespace zelmde_engine {

// Why the MDSesOpen running on this thread fails, in words for the user (a
// backend tells it here before refusing; never a password, and a wrong
// password and an unknown user read alike). Read by LastOpenFailure.
void NoteOpenFailure(std::string why) noexcept;

class Engine {
 public:
  static Engine& Instance() {
    static Engine engine;
    return engine;
  }
  ~Engine();

  MDError Init(std::uint32_t sesmax) noexcept;
  // `port` picks the backend (backend.h): 0 for the SQLite file `host`.
  MDError OpenSession(const char* host, const char* user, const char* password,
                      const SesCliEvent* events, std::uint32_t* sesid, bool* flag,
                      std::uint32_t port) noexcept;
  MDError CloseSession(std::uint32_t sesid) noexcept;
  MDError NewDbClient(std::uint32_t sesid, OnObjAbort onObjAbort, const MDBCliEvent* events,
                      std::int32_t objdata, std::uint32_t* objid) noexcept;
  MDError NewEventClient(std::uint32_t sesid, OnObjAbort onObjAbort, const MDVCliEvent* events,
                         std::int32_t objdata, std::uint32_t* objid) noexcept;

  struct DbEntry {
    std::shared_ptr<DbClient> client;
    MDBCliEvent handlers{};
  };
  // The database client object `objid`, or null. The entry lives in a
  // per-thread cache (each call of a row costs no lock while the object
  // stays registered): use it only until this thread calls the engine or a
  // handler again; copy it to keep it longer. Inline: every native call of a
  // row passes here, and the cache hit is three compares.
  const DbEntry* FindDb(std::uint32_t objid) {
    if (const DbEntry* cached = FindCachedDb(objid)) return cached;
    return FindDbSlow(objid, CachedDb());
  }
  // FindDb's cache alone: the entry when this thread found `objid` last and
  // it is still registered, else null (look it up with FindDb). Takes no
  // lock and never throws.
  static const DbEntry* FindCachedDb(std::uint32_t objid) noexcept {
    DbCache& cached = CachedDb();
    // An entry in the cache means the engine exists.
    if (cached.entry.client && cached.id == objid &&
        cached.removals == Instance().removals_.load(std::memory_order_acquire)) {
      return &cached.entry;
    }
    return nullptr;
  }
  std::shared_ptr<EventClient> FindEvent(std::uint32_t objid);

  // Runs the handlers for what a call of `entry` left, then aborts its
  // session if the database became unusable.
  void Deliver(const DbEntry& entry, const Outcome& outcome) noexcept EXCLUDES(mutex_);

  // The database of `sesid` became unusable: closes its objects, reports
  // onObjAbort for each and onSesAbort for the session.
  void AbortSession(std::uint32_t sesid) noexcept EXCLUDES(mutex_);

 private:
  Engine();

  struct DbCache {
    std::uint32_t id = 0;
    std::uint64_t removals = 0;
    DbEntry entry;
  };
  static DbCache& CachedDb() {
    thread_local DbCache cached;
    return cached;
  }
  const DbEntry* FindDbSlow(std::uint32_t objid, DbCache& cached) EXCLUDES(mutex_);

  struct Session {
    std::shared_ptr<Database> database;
    SesCliEvent handlers{};
    std::vector<std::uint32_t> objects;
    bool aborted = false;
  };
  struct DbObject {
    DbEntry entry;
    OnObjAbort onObjAbort = nullptr;
  };
  struct EventObject {
    std::shared_ptr<EventClient> client;
    OnObjAbort onObjAbort = nullptr;
  };
  // A session's objects, taken out of the registry.
  struct Taken {
    std::vector<DbObject> databases;
    std::vector<EventObject> events;
  };
  // Takes an id for a new object of a live session and returns the session's
  // database; null if the session is unknown or aborted. The object is built
  // outside the lock, then filed with FileUnderSession.
  std::shared_ptr<Database> ReserveObject(std::uint32_t sesid, std::uint32_t* id) EXCLUDES(mutex_);
  // Lists a new object under its session; false if the session went away
  // while the object was being built.
  bool FileUnderSession(std::uint32_t sesid, std::uint32_t id) REQUIRES(mutex_);
  Taken TakeObjects(Session& session) REQUIRES(mutex_);
  void CloseObjects(Taken& taken, bool silently) noexcept EXCLUDES(mutex_);

  Mutex mutex_;
  // Counts removals of database client objects; a cached look-up is valid
  // while it is unchanged.
  std::atomic<std::uint64_t> removals_{0};
  bool initialised_ GUARDED_BY(mutex_) = false;
  std::uint32_t sesmax_ GUARDED_BY(mutex_) = 0;
  std::uint32_t opening_ GUARDED_BY(mutex_) = 0;
  std::uint32_t nextId_ GUARDED_BY(mutex_) = 1;
  std::map<std::uint32_t, Session> sessions_ GUARDED_BY(mutex_);
  std::map<std::uint32_t, DbObject> databases_ GUARDED_BY(mutex_);
  std::map<std::uint32_t, EventObject> events_ GUARDED_BY(mutex_);
};

}  // namespace zelmde_engine
