// The engine's schema on a PostgreSQL server: the group roles, the tables in
// the database's public schema (unquoted lower-case names, so `SELECT * FROM
// arch` just works in psql), the event log with its commit-time numbering,
// and the subscribers' cursors. The SQL texts live here, in one place.
//
// Roles are named after the database ("<db>_reader", "<db>_writer",
// "<db>_admin") because roles are global to a cluster while the schema lives
// in one database: two engine databases on one server keep their rights apart.
// Threads: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace zelmde_engine::postgres {

struct RoleNames {
  std::string reader, writer, admin;  // unquoted
};

// The database's group roles. REQUIRES: `database` at most 56 bytes.
RoleNames RolesOf(std::string_view database);

// The longest database name the roles can be named after.
inline constexpr std::size_t kMaxDatabaseName = 56;

// Creates the three group roles (each a member of the one below it); run by
// a login that may create roles.
std::string CreateRolesSql(const RoleNames& roles);

// Grants on the database and its public schema, then the schema itself,
// created as the admin group (which owns every object); run by a login that
// is a member of the admin group, in the engine's database, in one
// transaction. `database` is the database's name.
std::string CreateSchemaSql(const RoleNames& roles, std::string_view database);

// Another archive table `table` (unquoted lower-case name) with the layout of
// arch and, with `events`, the triggers that raise the event `event` for every
// row written.
std::string CreateArchiveTableSql(const RoleNames& roles, std::string_view table,
                                  std::string_view event, bool events);

// Turns the event objects of a schema made before gap-free numbering (no
// zelmde_event_counter) into today's, keeping the log and the cursors; run
// like CreateSchemaSql, in one transaction.
std::string UpgradeEventsSql(const RoleNames& roles);

// Adds the signed notifications (zelmde_event_keys, the key registration,
// today's commit trigger) to a schema with gap-free numbering made before
// them; run like CreateSchemaSql, in one transaction.
std::string UpgradeEventKeysSql(const RoleNames& roles);

// Replaces the event functions of a schema that has every event object
// with today's; run like CreateSchemaSql, in one transaction.
std::string UpgradeEventFunctionsSql(const RoleNames& roles);
// A query with a row when the schema's event functions are not today's
// (the version their comment names).
std::string EventFunctionsOutdatedSql();

// How long the event log keeps events unless an admin says otherwise (an
// SQL interval): a subscriber stopped on Friday evening resumes on Monday.
inline constexpr const char* kDefaultEventKeepTime = "3 days";

// The range of times an archive table takes: what its reads give back as
// Unix seconds within 32 bits (a whole second as a date-time, code 10; a
// fraction, to the microsecond, as code 11), from 1901-12-13 20:45:52 UTC to
// before 2038-01-19 03:14:08 UTC. The constraint's name says the range, so
// the refusal names it; a database made before the check gets it by
//   ALTER TABLE arch ADD <ArchiveTimeCheck()>
// (docs/server.md).
inline constexpr const char* kArchiveTimeCheckName =
    "dt within 1901-12-13 20:45:52 to 2038-01-19 03:14:07 UTC";
std::string ArchiveTimeCheck();

// The SQL function ARCH_TIME(text) (an ISO 8601 text as a timestamptz, a
// text without a zone as UTC), which SQLite's connections have too; part of
// CreateSchemaSql. Run as the admin group, it adds the function to a
// database made before it.
std::string ArchTimeFunctionSql();

// The channel every commit that logged events notifies, with the number of
// the last event committed. An event client that registered a key also
// listens on kEventChannel + "_<its backend pid>", where a commit whose log
// rows hold at most kPayloadEventBytes of names and fields sends it
// "<tag> <last>" and one more line per row in number order, "<last> <format>
// <count> <base64 name> <base64 fields>"; the tag is HMAC-SHA256 of the text
// after it under the client's key, 64 lower-case hex digits.
inline constexpr const char* kEventChannel = "zelmde_events";
// The bound on the rows' bytes (each row's name and fields, plus 32): base64
// makes 4 bytes of 3, so with the number (20 bytes) and the tag (65) the
// payload stays under NOTIFY's 8,000 bytes.
inline constexpr int kPayloadEventBytes = 5800;
inline constexpr int kPayloadTagChars = 64;
static_assert(kPayloadEventBytes / 3 * 4 + 4 + 20 + kPayloadTagChars + 1 < 8000);

// The log row formats (zelmde_event_log.format).
inline constexpr int kFormatArchiveRows = 1;  // fixed ID, DT, VAL, STATE per event
inline constexpr int kFormatFields = 2;       // one event, fields as the engine encodes them

}  // namespace zelmde_engine::postgres
