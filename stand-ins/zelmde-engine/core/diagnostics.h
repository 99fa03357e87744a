// What the engine tells a host about its last calls beyond ZelMDE's own
// return values: why a session did not open, how many rows a client
// object's SQL changed, how many values its WRITE_ARCH stored anew. The engine's own C++ API, for
// tools such as orvel.
//
// Threads: any thread. Failure: neither call fails.
#pragma once

#include <cstdint>
#include <string>

namespace zelmde_engine {

// Why the last MDSesOpen called on this thread failed, in words for the user:
// "wrong user name or password" (an unknown user and a wrong password read
// alike), "... is not a regular file", "... not a database or damaged (...)",
// "... the disk is full (...)", "... is not a zelmde-engine database", the
// session limit, ...; empty after a success. A client object that the
// session could not make (MDBCliObjNew, MDVCliObjNew: its connection was
// refused, as a login can be) leaves its reason here too. Never names a
// password.
std::string LastOpenFailure();

// The rows that the INSERT, UPDATE and DELETE statements posted through
// mMDBCliSql on the database client object `objid` in its current or last
// block changed themselves (sqlite3_changes64 of each, or the server's
// command tag, summed; rows written by triggers, such as the engine's event
// log, are not counted); -1 when none of them began with one of those words
// (a statement led by WITH included) or the object is unknown.
// Counted when the statement ran, whether its block committed or not.
std::int64_t LastStatementChanges(std::uint32_t objid);

// Of the values WRITE_ARCH wrote in the last block that the database client
// object `objid` committed, how many stored no value at their ID and DT
// before (the rest replaced one). Learnt from the write itself, on a server
// by the upsert's RETURNING; -1 where the backend cannot tell (the SQLite
// file, whose reads cost no network: count there before writing), before
// any commit, or for an unknown object.
// A server counts them for every block but those of 10,000 values and more,
// where it costs the write about 5%: CountNewArchiveValues(objid) before the
// block asks for those too (orvel write does); without it such a block's
// count is -1.
std::int64_t LastArchiveNewValues(std::uint32_t objid);
void CountNewArchiveValues(std::uint32_t objid);

}  // namespace zelmde_engine
