/*
 * Keeps a limit in days per archive table in public.zelmde_retention and removes archive values
 * older than it. The public calls each open a connection of their own from the login, and Connect
 * and Guard turn a PgError into an AdminError that says what was being done. Setting a limit is
 * one transaction under the admin role. Expiring reads the limits first, then takes one table
 * after another: whole partitions go first, then single rows in batches, each batch a transaction
 * of its own. LoginRetention only binds a login to these calls.
 */
#include "stand-ins/zelmde-engine/postgres/retention.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include "stand-ins/zelmde-engine/core/wipe.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/schema.h"

namespace zelmde_engine::postgres {
namespace {

// Seconds in a day, as cutoffs are Unix seconds: 30 days are 2'592'000.
constexpr std::int64_t kDay = 86'400;

PgConnection Connect(const ServerLogin& login) {
  try {
    return PgConnection::Open(ConnectOptions(login.address, login.user, login.password));
  } catch (const PgError& error) {
    throw AdminError("cannot log in to " + login.address.host + ":" +
                     std::to_string(login.address.port) + "/" + login.address.database + ": " +
                     error.what());
  }
}

// Returns what `work` returns, by value. Only PgError is caught here, with `what` put before the
// server's message.
template <typename Work>
auto Guard(const std::string& what, Work work) {
  try {
    return work();
  } catch (const PgError& error) {
    throw AdminError(what + ": " + error.what());
  }
}

// to_regclass gives NULL for a missing table instead of an error, which matters inside
// SetServerArchiveRetention's block: an error there would abort the transaction.
bool HasRetentionTable(PgConnection& connection) {
  PgParams none;
  return connection.Exec("SELECT to_regclass('public.zelmde_retention') IS NOT NULL", none, true)
             .Text(0, 0) == "t";
}

// The catalog's spelling of archive table `name` in the public schema (folded
// as SQL folds an unquoted name); AdminError when it is not an archive.
std::string ArchiveTable(PgConnection& connection, std::string_view name) {
  std::string folded(name);
  // Folds only ASCII letters, so "Arch" finds arch, and other bytes stay as they are.
  for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  PgParams params;
  params.Text(folded);
  // The inner count skips system and dropped columns. Column names are unique within a table, so a
  // count of 3 means that id, dt and val are all there. Only plain (r) and partitioned (p) tables
  // match; a view such as t_calc gives no row and is reported as missing.
  PgResult result = connection.Exec(
      "SELECT c.relname, (SELECT count(*) FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid"
      " AND a.attnum > 0 AND NOT a.attisdropped AND a.attname IN ('id', 'dt', 'val'))"
      " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
      " WHERE n.nspname = 'public' AND c.relname = $1 AND c.relkind IN ('r', 'p')",
      params, true);
  if (result.Rows() == 0) throw AdminError("there is no archive table named " + std::string(name));
  if (result.Text(0, 1) != "3") {
    throw AdminError("table " + result.Text(0, 0) +
                     " is not an archive table (it lacks id, dt or val)");
  }
  return result.Text(0, 0);
}

std::vector<RetentionSetting> ReadSettings(PgConnection& connection) {
  std::vector<RetentionSetting> settings;
  // No table yet means that no limit was ever stored, so the list is empty rather than an error.
  if (!HasRetentionTable(connection)) return settings;
  PgParams none;
  PgResult result = connection.Exec(
      "SELECT table_name, keep_days FROM public.zelmde_retention ORDER BY table_name", none, true);
  for (int r = 0; r < result.Rows(); ++r) {
    settings.push_back({result.Text(r, 0), std::stoi(result.Text(r, 1))});
  }
  return settings;
}

using Clock = std::chrono::steady_clock;

// Called after COMMIT, so the measured time includes the commit.
void NoteBatch(ExpiryReport& report, Clock::time_point started) {
  report.longestBatch =
      std::max(report.longestBatch,
               std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started));
  ++report.batches;
}

// Drops the partitions of `table` wholly before the cutoff, when the login
// owns them (an admin).
void DropExpiredPartitions(PgConnection& connection, const ServerLogin& login,
                           const std::string& table, ExpiryReport& report) {
  const RoleNames roles = RolesOf(login.address.database);
  PgParams params;
  params.Text(table);
  // A range's upper bound is exclusive, so a partition that ends exactly at the cutoff holds only
  // expired values and goes too. A default partition, or one up to MAXVALUE, does not match the
  // pattern; its comparison is NULL and it stays for DeleteExpired.
  params.Int8(report.cutoff);
  // The query tests membership in this role itself: for a login outside it no partition is listed,
  // and its rows are left to DeleteExpired.
  params.Text(roles.admin);
  // A range partition's bound reads FOR VALUES FROM (...) TO ('<time>').
  PgResult result = connection.Exec(
      "SELECT c.relname FROM pg_catalog.pg_partition_tree(('public.' || "
      "quote_ident($1))::regclass) t"
      " JOIN pg_catalog.pg_class c ON c.oid = t.relid"
      " WHERE t.isleaf AND t.level > 0 AND pg_catalog.pg_has_role($3, 'MEMBER')"
      " AND (regexp_match(pg_catalog.pg_get_expr(c.relpartbound, c.oid),"
      "      '^FOR VALUES FROM \\(.*\\) TO \\(''([^'']+)''\\)$'))[1]::timestamptz"
      "     <= to_timestamp($2)"
      " ORDER BY c.relname",
      params, true);
  for (int r = 0; r < result.Rows(); ++r) {
    const auto started = Clock::now();
    // One transaction per partition, so partitions already dropped stay dropped if a later one
    // fails.
    connection.Exec("BEGIN");
    // DROP TABLE needs the owner's rights. LOCAL ends the role with the transaction, so
    // DeleteExpired runs as the login again.
    connection.Exec(("SET LOCAL ROLE " + QuoteIdentifier(roles.admin)).c_str());
    connection.Exec(("DROP TABLE public." + QuoteIdentifier(result.Text(r, 0))).c_str());
    connection.Exec("COMMIT");
    NoteBatch(report, started);
    ++report.partitionsDropped;
  }
}

// Deletes the expired values of `table` id by id, in batches.
void DeleteExpired(PgConnection& connection, const std::string& table, ExpiryLimits limits,
                   ExpiryReport& report) {
  const std::string t = "public." + QuoteIdentifier(table);
  // The first id at or after $1, and at most $3 of its values before $2
  // deleted: one round trip per id.
  const std::string sql =
      "WITH next AS (SELECT id FROM " + t +
      " WHERE id >= $1 ORDER BY id LIMIT 1),"
      " doomed AS (SELECT a.id, a.dt FROM " +
      t +
      " a, next WHERE a.id = next.id AND a.dt < to_timestamp($2)"
      " ORDER BY a.dt LIMIT $3),"
      " gone AS (DELETE FROM " +
      t +
      " a USING doomed d WHERE a.id = d.id AND a.dt = d.dt RETURNING 1)"
      " SELECT (SELECT id FROM next)::bigint, (SELECT count(*) FROM gone)::bigint";
  // Starts at the smallest value so that negative ids are covered; an empty cursor means the table
  // is done.
  std::optional<std::int64_t> cursor = std::numeric_limits<std::int64_t>::min();
  while (cursor) {
    const auto started = Clock::now();
    connection.Exec("BEGIN");
    std::int64_t rows = 0, ids = 0;
    // The limit on ids also ends a transaction that walks many ids with little or nothing to
    // delete.
    while (cursor && rows < limits.batchRows && ids < limits.batchIds) {
      ++ids;
      // With batchRows 1000 and 400 values gone from the first id, the second may lose 600. If it
      // loses exactly 600, the batch ends and the next one starts at the same id; finding nothing
      // more there, it deletes 0, which is below its room, and moves on.
      const std::int64_t room = limits.batchRows - rows;
      PgParams params;
      params.Int8(*cursor);
      params.Int8(report.cutoff);
      params.Int8(room);
      PgResult result = connection.Exec(sql.c_str(), params, true);
      // No id is left at or after the cursor. The break still leads to the COMMIT below, which
      // keeps this batch's earlier deletions.
      if (result.Null(0, 0)) {
        cursor.reset();
        break;
      }
      const std::int64_t id = std::stoll(result.Text(0, 0));
      const std::int64_t deleted = std::stoll(result.Text(0, 1));
      rows += deleted;
      // All of `room` gone: the id may have more, the next batch goes on with it.
      if (deleted < room) {
        // id + 1 would overflow here, and no larger id can follow.
        if (id == std::numeric_limits<std::int64_t>::max()) {
          cursor.reset();
        } else {
          // The next query jumps over gaps: after id 5 it looks from 6 and may land on 900 in one
          // round trip.
          cursor = id + 1;
        }
      } else {
        cursor = id;
      }
    }
    connection.Exec("COMMIT");
    NoteBatch(report, started);
    // Added only after the commit, so values of a batch that failed are not counted.
    report.deleted += rows;
  }
}

}  // namespace

void SetServerArchiveRetention(const ServerLogin& login, std::string_view table,
                               std::optional<std::int32_t> keepDays) {
  if (keepDays && (*keepDays < 1 || *keepDays > kMaxKeepDays)) {
    throw AdminError("a retention is 1 to " + std::to_string(kMaxKeepDays) + " days");
  }
  const RoleNames roles = RolesOf(login.address.database);
  PgConnection connection = Connect(login);
  Guard("cannot set the retention of " + std::string(table), [&] {
    connection.Exec("BEGIN");
    // The role makes the admin group the owner of a table created below, whichever admin logs in.
    connection.Exec(("SET LOCAL ROLE " + QuoteIdentifier(roles.admin)).c_str());
    // Stored in the catalog's spelling, so "ARCH" and "arch" share one setting.
    const std::string name = ArchiveTable(connection, table);
    if (keepDays) {
      // Made by the first setting: databases made before retention lack it.
      if (!HasRetentionTable(connection)) {
        // The schema's default privileges let the writer change new tables of the admin role,
        // hence the REVOKE.
        connection.Exec(("CREATE TABLE public.zelmde_retention (table_name text PRIMARY KEY,"
                         " keep_days integer NOT NULL CHECK (keep_days > 0));"
                         " REVOKE INSERT, UPDATE, DELETE ON public.zelmde_retention FROM " +
                         QuoteIdentifier(roles.writer))
                            .c_str());
      }
      PgParams params;
      params.Text(name);
      params.Int4(*keepDays);
      connection.Exec(
          "INSERT INTO public.zelmde_retention VALUES ($1, $2)"
          " ON CONFLICT (table_name) DO UPDATE SET keep_days = EXCLUDED.keep_days",
          params);
    } else if (HasRetentionTable(connection)) {
      PgParams params;
      params.Text(name);
      connection.Exec("DELETE FROM public.zelmde_retention WHERE table_name = $1", params);
    }
    connection.Exec("COMMIT");
  });
}

std::vector<RetentionSetting> ListServerArchiveRetention(const ServerLogin& login) {
  PgConnection connection = Connect(login);
  return Guard("cannot read the retention settings", [&] { return ReadSettings(connection); });
}

std::vector<ExpiryReport> ExpireServerArchives(const ServerLogin& login, std::int64_t now,
                                               ExpiryLimits limits) {
  // With a limit of zero the inner loop of DeleteExpired would never run and its cursor never
  // move, so it would loop forever.
  if (limits.batchRows < 1 || limits.batchIds < 1) {
    throw AdminError("an expiry batch holds at least one value and one id");
  }
  PgConnection connection = Connect(login);
  std::vector<ExpiryReport> reports;
  for (const RetentionSetting& setting :
       Guard("cannot read the retention settings", [&] { return ReadSettings(connection); })) {
    // A failure ends the whole run: committed batches stay, later tables are not reached and no
    // reports are returned.
    Guard("cannot expire values of " + setting.table, [&] {
      PgParams params;
      params.Text(setting.table);
      PgResult kind = connection.Exec(
          "SELECT c.relkind FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
          " ON n.oid = c.relnamespace WHERE n.nspname = 'public' AND c.relname = $1",
          params, true);
      // A table dropped since its limit was set has nothing to expire.
      if (kind.Rows() == 0) return;
      ExpiryReport report;
      report.table = setting.table;
      // With now 1'700'000'000 and 30 days the cutoff is 1'697'408'000; a value exactly at it is
      // kept. The product is 64-bit, as 24'856 days in seconds already exceed 32 bits.
      report.cutoff = now - std::int64_t{setting.keepDays} * kDay;
      // Dropping first spares DeleteExpired the rows of those partitions; it then handles the ones
      // that reach past the cutoff.
      if (kind.Text(0, 0) == "p") DropExpiredPartitions(connection, login, setting.table, report);
      DeleteExpired(connection, setting.table, limits, report);
      reports.push_back(report);
    });
  }
  return reports;
}

}  // namespace zelmde_engine::postgres

namespace zelmde_engine::postgres {
namespace {

class LoginRetention : public Retention {
 public:
  explicit LoginRetention(ServerLogin login) : login_(std::move(login)) {}
  // Wipes the password in this object's own login, which it holds for its whole life because each
  // call logs in anew.
  ~LoginRetention() override { WipeSecret(login_.password); }
  void SetLimit(std::string_view table, std::optional<std::int32_t> keepDays) override {
    SetServerArchiveRetention(login_, table, keepDays);
  }
  std::vector<RetentionSetting> Limits() override { return ListServerArchiveRetention(login_); }
  std::vector<ExpiryReport> Expire(std::int64_t now, ExpiryLimits limits) override {
    return ExpireServerArchives(login_, now, limits);
  }

 private:
  ServerLogin login_;
};

}  // namespace

std::unique_ptr<Retention> ServerRetention(ServerLogin login) {
  return std::make_unique<LoginRetention>(std::move(login));
}

}  // namespace zelmde_engine::postgres
