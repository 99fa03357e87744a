// The SQLite backend: a session's database is the file its host names
// (port 0), users and their argon2id hashes live in its ZELMDE_USERS table,
// every client object opens its own connection to the file, and events are
// read from its ZELMDE_EVENTS log.
//
// Threads: the backend may be used from any thread.
#pragma once

#include "stand-ins/zelmde-engine/core/backend.h"

namespace zelmde_engine {

Backend& SqliteBackend();

}  // namespace zelmde_engine
