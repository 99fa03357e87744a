// Opening a connection to the server a session needs, in a cluster too.
//
// libpq tries a cluster's servers in turn but stops at the first one that
// answers with a refusal: a standby that has not yet replayed a new database
// or a new login refuses it, and the primary behind it is never asked. So
// when a server answered "no", each server is asked alone, and the first
// that fits wins.
//
// A reader that prefers a standby must not settle on a detached one: a
// standby that has received no WAL from a primary since it started. That is
// what a primary cut off by a partition becomes when it is demoted: it
// still holds blocks it committed alone (whose writers were told their
// outcome is unknown) until it is rewound, and it takes logins meanwhile.
//
// Threads: any thread. Failure: PgError (libpq's text), std::bad_alloc.
#pragma once

#include <string_view>

#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/server_address.h"

namespace zelmde_engine::postgres {

// What a server is to a reader: the answer of kServerKindQuery.
enum class ServerKind {
  kPrimary,
  kStandby,          // in recovery, and it has received WAL since it started
  kDetachedStandby,  // in recovery, and no WAL received since it started
};

// One row of two booleans: in recovery, and no WAL received since the
// start. Needs no grant (pg_stat_wal_receiver would need pg_read_all_stats).
inline constexpr const char* kServerKindQuery =
    "SELECT pg_catalog.pg_is_in_recovery(), pg_catalog.pg_last_wal_receive_lsn() IS NULL";
ServerKind ServerKindOf(const PgResult& answer);

// The text of the failure when a reader finds only detached standbys.
inline constexpr const char* kOnlyDetachedStandbys =
    "every server that answers is a standby that has received nothing from a primary since it "
    "started";

// Whether ConnectToServer asks a reader's server what it is.
enum class ServerCheck {
  kAsk,         // one more round trip for kStandbyIfAny in a cluster
  kCallerAsks,  // libpq's choice as it is: the caller asks kServerKindQuery
                // in an exchange of its own and, for a detached standby,
                // calls ConnectPastDetached
};

// A connection of `user` for `target` at `address`. For kStandbyIfAny in a
// cluster it is to a standby that is not detached, else to the primary.
// Throws PgError with libpq's text of the first attempt when no server fits.
PgConnection ConnectToServer(const ServerAddress& address, std::string_view user,
                             std::string_view password,
                             ServerTarget target = ServerTarget::kPrimary,
                             ServerCheck check = ServerCheck::kAsk);

// After libpq chose a detached standby for a reader: each server alone, the
// first standby that is not detached, else the primary. Throws PgError as
// ConnectToServer does for the primary, or with kOnlyDetachedStandbys when
// every server that answered is a standby.
PgConnection ConnectPastDetached(const ServerAddress& address, std::string_view user,
                                 std::string_view password);

}  // namespace zelmde_engine::postgres
