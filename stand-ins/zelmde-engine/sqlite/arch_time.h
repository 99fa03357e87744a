// ARCH_TIME(text) on SQLite: an ISO 8601 text as the time the archive
// stores, Unix seconds (an integer, a real where the text has a fraction of
// a second), so that `WHERE DT >= ARCH_TIME('2024-03-10')` means on a file
// what it means on a server (where ARCH_TIME gives a timestamptz). The texts
// it takes are core/iso_time.h's; NULL gives NULL, any other text fails the
// statement.
//
// Threads: the connection's. Failure: SqliteError when it cannot be
// registered.
#pragma once

#include <sqlite3.h>

namespace zelmde_engine {

void RegisterArchTime(sqlite3* db);

}  // namespace zelmde_engine
