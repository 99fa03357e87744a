// The plans of the server backend: archive write, archive read, range read,
// named procedure, new row and SQL. Each resolves its target in the catalog
// once (names matched as SQL folds them, then used only quoted, in the
// catalog's spelling), prepares its statements once per connection, and
// binds every value.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "stand-ins/zelmde-engine/core/names.h"
#include "stand-ins/zelmde-engine/core/result_array.h"
#include "stand-ins/zelmde-engine/postgres/pg_connection.h"
#include "stand-ins/zelmde-engine/postgres/pg_result.h"
#include "stand-ins/zelmde-engine/postgres/sql_text.h"

namespace zelmde_engine::postgres {

namespace {

constexpr const char* kWriteArch = "WRITE_ARCH";
constexpr const char* kReadArch = "READ_ARCH";
constexpr const char* kReadArchRange = "READ_ARCH_RANGE";
// Blocks of this many rows or more go by COPY, which the server stores
// faster than an INSERT over arrays (it inserts in batches) at the price of
// one more round trip; smaller ones by one statement in the commit's
// exchange.
constexpr std::size_t kCopyRows = 10000;
const int kArchiveCodes[4] = {4, 10, 6, 4};

// One row of pg_attribute: the name in the catalog's spelling and the type's oid, which
// ResolveArchive checks for DT and CopyValue uses to choose a binary form.
struct Column {
  std::string name;
  Oid type = 0;
};

struct Table {
  Oid oid = 0;
  std::string quoted;   // "schema"."name"
  std::string name;     // as the catalog spells it
  bool copies = false;  // a table (COPY takes rows), not a view
  // A partitioned table: RETURNING cannot read its system columns (xmax).
  bool partitioned = false;
  // Row-level security is on: COPY FROM refuses the table.
  bool rowSecurity = false;
  std::vector<Column> columns;

  // The returned pointer points into columns, so it must not be kept once the vector is changed or
  // moved. Null means there is no such column.
  const Column* Find(std::string_view name) const {
    for (const Column& column : columns) {
      if (SameIdentifier(column.name, name)) return &column;
    }
    return nullptr;
  }
  // The same match as Find, but gives a position that PgRowPlan can store in a field and compare
  // between rows. -1 means there is no such column.
  int Index(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (SameIdentifier(columns[i].name, name)) return static_cast<int>(i);
    }
    return -1;
  }
};

// The table of `name` on the search path, matched as SQL matches an unquoted
// name (ASCII case folded), the lower-case spelling first; nullopt when none.
std::optional<Table> ResolveTable(PgConnection& pg, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  PgParams params;
  params.Text(name);
  // The table and its columns in one statement: one row per column.
  PgResult found = pg.Exec(
      "WITH t AS (SELECT c.oid, n.nspname, c.relname, c.relkind IN ('r', 'p') AS copies, "
      "c.relkind = 'p' AS partitioned, c.relrowsecurity "
      "FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.relkind IN ('r', 'p', 'v', 'f', 'm') "
      "AND n.nspname = ANY (pg_catalog.current_schemas(false)) "
      "AND pg_catalog.upper(c.relname) = pg_catalog.upper($1) "
      "ORDER BY pg_catalog.array_position(pg_catalog.current_schemas(false), n.nspname), "
      "c.relname = pg_catalog.lower($1) DESC, c.relname = $1 DESC LIMIT 1) "
      "SELECT t.oid, t.nspname, t.relname, t.copies, a.attname, a.atttypid, t.partitioned, "
      "t.relrowsecurity FROM t "
      "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum > 0 "
      "AND NOT a.attisdropped ORDER BY a.attnum",
      params, true);
  if (found.Rows() == 0) return std::nullopt;
  Table table;
  table.oid = static_cast<Oid>(std::strtoul(found.Text(0, 0).c_str(), nullptr, 10));
  table.name = found.Text(0, 2);
  table.copies = found.Text(0, 3) == "t";
  table.partitioned = found.Text(0, 6) == "t";
  table.rowSecurity = found.Text(0, 7) == "t";
  table.quoted = QuoteIdentifier(found.Text(0, 1)) + "." + QuoteIdentifier(table.name);
  for (int r = 0; r < found.Rows(); ++r) {
    if (found.Null(r, 4)) continue;  // a table without columns
    table.columns.push_back(
        {found.Text(r, 4), static_cast<Oid>(std::strtoul(found.Text(r, 5).c_str(), nullptr, 10))});
  }
  return table;
}

// An archive table: ID, DT (a timestamp) and VAL, optionally STATE.
struct ArchiveTable {
  Table table;
  std::string id, dt, val, state;  // quoted column names; state empty when absent
  Oid idType = 0, dtType = 0, valType = 0, stateType = 0;
};

// Turns a name into quoted column names ready to be put into SQL. A missing table and a table of
// the wrong shape both throw kUnknownName, with different texts. STATE is optional, and an empty
// archive.state is what the plans test later to leave the column out.
ArchiveTable ResolveArchive(PgConnection& pg, std::string_view name) {
  std::optional<Table> table = ResolveTable(pg, name);
  if (!table) {
    throw ClientError(ErrorCode::kUnknownName,
                      "there is no archive table named " + std::string(name));
  }
  const Column* id = table->Find("ID");
  const Column* dt = table->Find("DT");
  const Column* val = table->Find("VAL");
  const Column* state = table->Find("STATE");
  if (!id || !dt || !val || (dt->type != oid::kTimestamptz && dt->type != oid::kTimestamp)) {
    throw ClientError(ErrorCode::kUnknownName,
                      "table " + table->name +
                          " is not an archive table (it needs ID, DT as a timestamp, and VAL)");
  }
  ArchiveTable archive;
  archive.id = QuoteIdentifier(id->name);
  archive.dt = QuoteIdentifier(dt->name);
  archive.val = QuoteIdentifier(val->name);
  archive.idType = id->type;
  archive.dtType = dt->type;
  archive.valType = val->type;
  if (state) {
    archive.state = QuoteIdentifier(state->name);
    archive.stateType = state->type;
  }
  // Moved last, because id, dt, val and state point into the columns of this table and are read
  // above.
  archive.table = std::move(*table);
  return archive;
}

// Prepared statement names are shared by the whole connection, so the connection's counter keeps
// two plans of one kind apart, as in zelmde_read_7 and zelmde_read_8.
std::string PlanName(PgDbConnection& connection, const char* kind) {
  return std::string("zelmde_") + kind + "_" + std::to_string(connection.NextStatementNumber());
}

// PostgreSQL would store a NaN in a double precision column without complaint, so it is stopped
// here, with an error that names the field.
void RefuseNaN(double value, std::string_view what, std::string_view field) {
  if (std::isnan(value)) {
    throw ClientError(ErrorCode::kBadValue,
                      std::string(what) + ": field " + std::string(field) + " is NaN");
  }
}

// Binds a field by its own kind: whole numbers as bigint, reals as double
// precision, date-times as timestamptz, texts as text of unknown type (the
// server takes them for whatever the parameter needs), blobs as bytea.
void BindField(PgParams& params, const FieldValue& field, std::string_view what) {
  using Kind = FieldValue::Kind;
  switch (field.kind) {
    case Kind::kBool:
      params.Bool(field.integer != 0);
      break;
    case Kind::kByte:
    case Kind::kInt:
      params.Int8(field.integer);
      break;
    case Kind::kFloat:
    case Kind::kDouble:
      RefuseNaN(field.real, what, field.name);
      params.Float8(field.real);
      break;
    case Kind::kUnixDT:
      params.UnixTime(static_cast<double>(field.integer));
      break;
    case Kind::kUnixMDT:
      RefuseNaN(field.real, what, field.name);
      params.UnixTime(field.real);
      break;
    case Kind::kText:
      // A PostgreSQL text value cannot hold a NUL. The error is raised before the statement is
      // sent, so the server does not see it and the transaction is not aborted by it.
      if (field.bytes.find('\0') != std::string::npos) {
        throw ClientError(ErrorCode::kBadValue,
                          std::string(what) + ": field " + field.name + " holds a NUL character");
      }
      params.Untyped(field.bytes);
      break;
    case Kind::kBlob:
      params.Bytes(field.bytes);
      break;
  }
}

// A null out means that the caller wants no rows; the statement has run all the same. Without
// codes, the choice of column types is left to FillArray.
void FillOrClear(const PgResult& result, ResultArray* out, const int* codes = nullptr) {
  if (out) FillArray(result, *out, codes);
}

// ---- WRITE_ARCH ----------------------------------------------------------------

// The number of values an upsert's RETURNING (xmax = 0) says were new.
std::int64_t NewValues(const PgResult& result) {
  if (result.Rows() == 1 && result.Columns() == 1 && !result.Null(0, 0)) {
    // The one-value upsert returns the flag, the many-value one the count;
    // in a query text around a COPY they come as text.
    if (PQfformat(result.get(), 0) == 0) {
      const std::string text = result.Text(0, 0);
      return text == "t" ? 1 : text == "f" ? 0 : std::strtoll(text.c_str(), nullptr, 10);
    }
    return result.Int(0, 0);
  }
  return 0;
}

// Archive values held back for one write. They are kept as they will be
// sent, the tuples of a binary COPY (the large blocks' form, and the
// elements of the arrays of the smaller ones are written alike), so that
// a million values cost one buffer and no copy of it.
class ArchiveRows : public PendingRows {
 public:
  ArchiveRows(PgDbConnection& connection, const ArchiveTable& archive, std::string upsert)
      : connection_(connection),
        archive_(archive),
        upsert_(std::move(upsert)),
        state_(!archive.state.empty()) {}

  void Add(std::int32_t id, std::int64_t pgMicros, double val, std::int32_t state) {
    if (count_ > 0) {
      // Whether the rows come in key order, which proves they hold no
      // moment twice (KeepLast).
      timeOrder_ =
          timeOrder_ && (pgMicros > lastMicros_ || (pgMicros == lastMicros_ && id > lastId_));
      idOrder_ = idOrder_ && (id > lastId_ || (id == lastId_ && pgMicros > lastMicros_));
    }
    lastId_ = id;
    lastMicros_ = pgMicros;
    ++count_;
    PutTuple(tuples_, {id, pgMicros, val, state});
  }

  void Flush(PgConnection& pg) override {
    CopyWriter tuples = std::move(tuples_);
    const std::size_t count = count_;
    const bool ordered = timeOrder_ || idOrder_;
    Drop();
    if (count == 0) return;
    // A partitioned table does not say which values were new.
    if (archive_.table.partitioned) connection_.SkipNewArchiveCount();
    auto counted = [&connection = connection_](const PgResult& result) {
      connection.AddNewArchiveValues(NewValues(result));
    };
    if (count == 1) {
      const Row row = RowAt(tuples, 0);
      PgParams params;
      params.Int8(row.id);
      params.Timestamptz(row.pgMicros);
      params.Float8(row.val);
      if (state_) params.Int8(row.state);
      pg.QueuePrepared(upsert_, std::move(params), counted);
      return;
    }
    std::vector<Row> rows;
    if (!ordered || count < kCopyRows) {
      rows.reserve(count);
      for (std::size_t i = 0; i < count; ++i) rows.push_back(RowAt(tuples, i));
      if (!ordered) KeepLast(rows);
    }
    if (rows.size() >= kCopyRows || (ordered && count >= kCopyRows)) {
      if (!ordered) {
        tuples.Reset();
        for (const Row& row : rows) PutTuple(tuples, row);
      }
      Copy(pg, tuples, counted);
      return;
    }
    if (bulk_.empty()) {
      // One statement for all rows, prepared in the exchange of its first run.
      const ArchiveTable& a = archive_;
      bulk_ = PlanName(connection_, "write_many");
      const bool returns = !a.table.partitioned;
      std::string sql =
          std::string(returns ? "WITH w AS (" : "") + "INSERT INTO " + a.table.quoted + " (" +
          a.id + ", " + a.dt + ", " + a.val + (a.state.empty() ? "" : ", " + a.state) +
          ") SELECT * FROM ROWS FROM (pg_catalog.unnest($1::integer[]), "
          "pg_catalog.unnest($2::timestamptz[]), "
          "pg_catalog.unnest($3::double precision[])" +
          (a.state.empty() ? "" : ", pg_catalog.unnest($4::integer[])") + ") ON CONFLICT (" + a.id +
          ", " + a.dt + ") DO UPDATE SET " + a.val + " = EXCLUDED." + a.val +
          (a.state.empty() ? "" : ", " + a.state + " = EXCLUDED." + a.state) +
          (returns ? " RETURNING (xmax = 0) AS new) SELECT count(*) FILTER (WHERE new) "
                     "FROM w"
                   : "");
      PgParams types;
      types.Array(oid::kInt4Array, {});
      types.Array(oid::kTimestamptzArray, {});
      types.Array(oid::kFloat8Array, {});
      if (!a.state.empty()) types.Array(oid::kInt4Array, {});
      pg.Prepare(bulk_.c_str(), sql.c_str(), types);
    }
    ArrayWriter ids, times, vals, states;
    for (const Row& row : rows) {
      ids.Int4(row.id);
      times.Timestamptz(row.pgMicros);
      vals.Float8(row.val);
      if (state_) states.Int4(row.state);
    }
    PgParams params;
    params.Array(oid::kInt4Array, ids.Take(oid::kInt4));
    params.Array(oid::kTimestamptzArray, times.Take(oid::kTimestamptz));
    params.Array(oid::kFloat8Array, vals.Take(oid::kFloat8));
    if (state_) params.Array(oid::kInt4Array, states.Take(oid::kInt4));
    pg.QueuePrepared(bulk_, std::move(params), counted);
  }
  void Drop() noexcept override {
    tuples_.Reset();
    count_ = 0;
    timeOrder_ = idOrder_ = true;
  }

 private:
  struct Row {
    std::int32_t id;
    std::int64_t pgMicros;
    double val;
    std::int32_t state;
  };

  // A row's COPY tuple: the field count, then each field's length and its
  // big-endian bytes: 42 bytes, 34 without STATE, written at once.
  static constexpr std::size_t kTupleBytes = 2 + 8 + 12 + 12 + 8;
  std::size_t TupleBytes() const { return state_ ? kTupleBytes : kTupleBytes - 8; }

  void PutTuple(CopyWriter& out, const Row& row) const {
    char bytes[kTupleBytes];
    char* p = bytes;
    p = PutBig16(p, state_ ? 4 : 3);
    p = PutBig32(PutBig32(p, 4), static_cast<std::uint32_t>(row.id));
    p = PutBig64(PutBig32(p, 8), static_cast<std::uint64_t>(row.pgMicros));
    p = PutBig64(PutBig32(p, 8), std::bit_cast<std::uint64_t>(row.val));
    if (state_) p = PutBig32(PutBig32(p, 4), static_cast<std::uint32_t>(row.state));
    out.Tuple(std::string_view(bytes, static_cast<std::size_t>(p - bytes)));
  }

  // Row `i` of tuples PutTuple wrote.
  Row RowAt(const CopyWriter& tuples, std::size_t i) const {
    const char* p = tuples.TupleData().data() + i * TupleBytes();
    Row row{};
    row.id = static_cast<std::int32_t>(GetBigEndian32(p + 6));
    row.pgMicros = static_cast<std::int64_t>(GetBigEndian64(p + 14));
    row.val = std::bit_cast<double>(GetBigEndian64(p + 26));
    row.state = state_ ? static_cast<std::int32_t>(GetBigEndian32(p + 38)) : 0;
    return row;
  }

  // By COPY straight into the archive, which stores rows as fast as a
  // client can send them, when its columns take the rows' binary form as
  // they are and no row-level security keeps COPY out: all of them new is
  // the usual case (a host writes what it has not written before). A stored
  // key refuses the COPY, in a savepoint, and the rows then go through a
  // staging table and one upsert from it (one more round trip). Concurrent
  // writers are safe either way: the COPY waits for a writer of the same
  // key as the upsert would, and a key that writer committed is met and
  // upserted.
  void Copy(PgConnection& pg, CopyWriter& copy, const std::function<void(const PgResult&)>& count) {
    const ArchiveTable& a = archive_;
    const bool state = state_;
    const std::string columns = a.id + ", " + a.dt + ", " + a.val + (state ? ", " + a.state : "");
    // Counting the new ones costs the upsert about 5%: only when asked.
    const bool counting = connection_.CountingNew() && !a.table.partitioned;
    if (!counting) connection_.SkipNewArchiveCount();
    // The upsert from the staging table (ON COMMIT DELETE ROWS: a block that
    // fails half way leaves nothing behind), made if missing, emptied after.
    const std::string stage = "pg_temp.zelmde_stage_" + std::to_string(a.table.oid);
    std::string upsert =
        std::string(counting ? "WITH w AS (" : "") + "INSERT INTO " + a.table.quoted + " (" +
        columns + ") SELECT s.id, s.dt, s.val" + (state ? ", s.state" : "") + " FROM " + stage +
        " s ON CONFLICT (" + a.id + ", " + a.dt + ") DO UPDATE SET " + a.val + " = EXCLUDED." +
        a.val + (state ? ", " + a.state + " = EXCLUDED." + a.state : "") +
        (counting ? " RETURNING (xmax = 0) AS new) SELECT count(*) FILTER (WHERE new) FROM w" : "");
    auto staged = [stage, state, upsert = std::move(upsert),
                   then = counting ? count : std::function<void(const PgResult&)>()](
                      PgConnection& pg, std::string tuples) {
      pg.Queue("CREATE TEMPORARY TABLE IF NOT EXISTS " + stage +
               " (id integer, dt timestamptz, val double precision, state integer) "
               "ON COMMIT DELETE ROWS");
      pg.QueueCopy("COPY " + stage + (state ? " (id, dt, val, state)" : " (id, dt, val)") +
                       " FROM STDIN (FORMAT binary)",
                   std::move(tuples));
      pg.Queue(upsert, then);
      pg.Queue("TRUNCATE " + stage);
    };
    std::string tuples = copy.Take();
    const bool direct = a.table.copies && !a.table.rowSecurity && a.idType == oid::kInt4 &&
                        a.dtType == oid::kTimestamptz && a.valType == oid::kFloat8 &&
                        (!state || a.stateType == oid::kInt4);
    if (!direct) {
      staged(pg, std::move(tuples));
      return;
    }
    std::function<void(const PgResult&)> copied;
    if (counting) {
      copied = [&connection = connection_](const PgResult& result) {
        const char* tuples = PQcmdTuples(result.get());
        connection.AddNewArchiveValues(tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0);
      };
    }
    pg.QueueCopyOr("COPY " + a.table.quoted + " (" + columns + ") FROM STDIN (FORMAT binary)",
                   std::move(tuples), std::move(copied), std::move(staged));
  }

  // A moment given twice keeps its last value: one statement cannot update
  // a row twice. Rows that arrive in key order (time by time, or id by id)
  // are seen to hold no repeat in one pass.
  static void KeepLast(std::vector<Row>& rows) {
    auto byTime = [](const Row& a, const Row& b) {
      return a.pgMicros < b.pgMicros || (a.pgMicros == b.pgMicros && a.id < b.id);
    };
    auto byId = [](const Row& a, const Row& b) {
      return a.id < b.id || (a.id == b.id && a.pgMicros < b.pgMicros);
    };
    bool timeOrder = true, idOrder = true;
    for (std::size_t i = 1; i < rows.size() && (timeOrder || idOrder); ++i) {
      timeOrder = timeOrder && byTime(rows[i - 1], rows[i]);
      idOrder = idOrder && byId(rows[i - 1], rows[i]);
    }
    if (timeOrder || idOrder) return;
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Later rows first among equal keys, so that the first of each key stays.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (byId(rows[a], rows[b])) return true;
      if (byId(rows[b], rows[a])) return false;
      return a > b;
    });
    std::vector<Row> kept;
    kept.reserve(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const Row& row = rows[order[i]];
      if (!kept.empty() && kept.back().id == row.id && kept.back().pgMicros == row.pgMicros) {
        continue;
      }
      kept.push_back(row);
    }
    rows = std::move(kept);
  }

  PgDbConnection& connection_;
  const ArchiveTable& archive_;
  std::string upsert_;
  std::string bulk_;
  const bool state_;
  CopyWriter tuples_;
  std::size_t count_ = 0;
  bool timeOrder_ = true, idOrder_ = true;
  std::int32_t lastId_ = 0;
  std::int64_t lastMicros_ = 0;
};

class PgArchiveWritePlan : public ArchiveWritePlan {
 public:
  PgArchiveWritePlan(PgDbConnection& connection, ArchiveTable archive)
      : connection_(connection), archive_(std::move(archive)) {
    const ArchiveTable& a = archive_;
    upsert_ = PlanName(connection, "write");
    std::string sql = "INSERT INTO " + a.table.quoted + " (" + a.id + ", " + a.dt + ", " + a.val +
                      (a.state.empty() ? "" : ", " + a.state) + ") VALUES ($1, $2, $3" +
                      (a.state.empty() ? "" : ", $4") + ") ON CONFLICT (" + a.id + ", " + a.dt +
                      ") DO UPDATE SET " + a.val + " = EXCLUDED." + a.val +
                      (a.state.empty() ? "" : ", " + a.state + " = EXCLUDED." + a.state) +
                      (a.table.partitioned ? "" : " RETURNING (xmax = 0)");
    PgParams types;
    types.Int8(0);
    types.UnixTime(0);
    types.Float8(0);
    if (!a.state.empty()) types.Int8(0);
    connection.pg().Prepare(upsert_.c_str(), sql.c_str(), types);
  }
  ~PgArchiveWritePlan() override {
    if (rows_) rows_->Drop();
  }

  void Write(const ArchiveValue& value) override {
    if (value.id < std::numeric_limits<std::int32_t>::min() ||
        value.id > std::numeric_limits<std::int32_t>::max()) {
      throw ClientError(ErrorCode::kBadValue, "WRITE_ARCH: ID is beyond 32 bits");
    }
    if (value.state < std::numeric_limits<std::int32_t>::min() ||
        value.state > std::numeric_limits<std::int32_t>::max()) {
      throw ClientError(ErrorCode::kBadValue, "WRITE_ARCH: STATE is beyond 32 bits");
    }
    double seconds = AsDouble(value.dt, kWriteArch);
    RefuseNaN(seconds, kWriteArch, "DT");
    double val = AsDouble(value.val, kWriteArch);
    RefuseNaN(val, kWriteArch, "VAL");
    if (connection_.Buffering()) {
      if (!rows_) rows_ = std::make_shared<ArchiveRows>(connection_, archive_, upsert_);
      connection_.Hold(rows_);
      rows_->Add(static_cast<std::int32_t>(value.id), UnixSecondsToPgMicros(seconds), val,
                 static_cast<std::int32_t>(value.state));
      return;
    }
    connection_.FlushPending();
    PgParams params;
    params.Int8(value.id);
    params.UnixTime(seconds);
    params.Float8(val);
    if (!archive_.state.empty()) params.Int8(value.state);
    if (archive_.table.partitioned) connection_.SkipNewArchiveCount();
    connection_.AddNewArchiveValues(
        NewValues(connection_.pg().ExecPrepared(upsert_.c_str(), params)));
  }

 private:
  PgDbConnection& connection_;
  ArchiveTable archive_;
  std::string upsert_;
  std::shared_ptr<ArchiveRows> rows_;
};

// ---- READ_ARCH and READ_ARCH_RANGE -------------------------------------------------

std::string ArchiveSelectList(const ArchiveTable& a, const char* alias) {
  std::string p = std::string(alias) + ".";
  return p + a.id + "::integer AS \"ID\", " + p + a.dt + " AS \"DT\", " + p + a.val +
         "::double precision AS \"VAL\", " +
         (a.state.empty() ? std::string("0") : p + a.state + "::integer") + " AS \"STATE\"";
}

class PgArchiveReadPlan : public ArchiveReadPlan {
 public:
  PgArchiveReadPlan(PgDbConnection& connection, ArchiveTable archive)
      : connection_(connection), archive_(std::move(archive)) {
    const ArchiveTable& a = archive_;
    // One statement for every look-up: each (id, moment) pair finds its
    // latest value by one descent of the (id, dt) key.
    name_ = PlanName(connection, "read");
    // The two unnested arrays are paired by position and numbered by WITH ORDINALITY, so ORDER BY
    // l.n returns rows in the order of the look-ups. CROSS JOIN drops a look-up that finds
    // nothing: three look-ups, of which the second is before the first stored value, give two
    // rows. A value stored exactly at the asked moment counts as found.
    std::string sql = "SELECT " + ArchiveSelectList(a, "v") +
                      " FROM ROWS FROM (pg_catalog.unnest($1::bigint[]), "
                      "pg_catalog.unnest($2::timestamptz[])) WITH ORDINALITY AS l(id, dt, n) CROSS "
                      "JOIN LATERAL (SELECT * FROM " +
                      a.table.quoted + " t WHERE t." + a.id + " = l.id AND t." + a.dt +
                      " <= l.dt ORDER BY t." + a.dt + " DESC LIMIT 1) v ORDER BY l.n";
    PgParams types;
    types.Array(oid::kInt8Array, {});
    types.Array(oid::kTimestamptzArray, {});
    connection.pg().Prepare(name_.c_str(), sql.c_str(), types);
  }

  // All look-ups travel as two array parameters in one execution, so their number does not change
  // the statement. Held writes are flushed first, otherwise they would be missing from the result.
  void Read(std::span<const ArchiveLookup> lookups, ResultArray* out) override {
    connection_.FlushPending();
    std::string ids, moments;
    ids.reserve(lookups.size() * 8);
    moments.reserve(lookups.size() * 8);
    for (const ArchiveLookup& lookup : lookups) {
      // Array elements are sent in network byte order, 8 bytes each, so three look-ups give 24
      // bytes in ids and 24 in moments. Both must get one element per look-up, or the pairs would
      // shift.
      PutBigEndian64(ids, static_cast<std::uint64_t>(lookup.id));
      double seconds = AsDouble(*lookup.dt, kReadArch);
      RefuseNaN(seconds, kReadArch, "DT");
      PutBigEndian64(moments, static_cast<std::uint64_t>(UnixSecondsToPgMicros(seconds)));
    }
    auto count = static_cast<int>(lookups.size());
    PgParams params;
    params.Array(oid::kInt8Array, EncodeArray(oid::kInt8, 8, ids, count));
    params.Array(oid::kTimestamptzArray, EncodeArray(oid::kTimestamptz, 8, moments, count));
    FillOrClear(connection_.pg().ExecPrepared(name_.c_str(), params), out, kArchiveCodes);
  }

 private:
  PgDbConnection& connection_;
  ArchiveTable archive_;
  std::string name_;
};

class PgArchiveRangePlan : public ArchiveRangePlan {
 public:
  PgArchiveRangePlan(PgDbConnection& connection, ArchiveTable archive)
      : connection_(connection), archive_(std::move(archive)) {
    const ArchiveTable& a = archive_;
    name_ = PlanName(connection, "range");
    // Both ends of the range belong to it, and rows come oldest first, so LIMIT keeps the earliest
    // ones. A begin after the end gives no rows and no error.
    std::string sql = "SELECT " + ArchiveSelectList(a, "t") + " FROM " + a.table.quoted +
                      " t WHERE t." + a.id + " = $1 AND t." + a.dt + " >= $2 AND t." + a.dt +
                      " <= $3 ORDER BY t." + a.dt + " LIMIT $4";
    PgParams types;
    types.Int8(0);
    types.UnixTime(0);
    types.UnixTime(0);
    types.Int8(0);
    connection.pg().Prepare(name_.c_str(), sql.c_str(), types);
  }

  void Read(const ArchiveRange& range, ResultArray* out) override {
    connection_.FlushPending();
    double begin = AsDouble(range.begin, kReadArchRange);
    double end = AsDouble(range.end, kReadArchRange);
    RefuseNaN(begin, kReadArchRange, "DT_BEG");
    RefuseNaN(end, kReadArchRange, "DT_END");
    PgParams params;
    params.Int8(range.id);
    params.UnixTime(begin);
    params.UnixTime(end);
    // Zero is a real limit and gives no rows; only a negative one means that all rows are wanted.
    if (range.limit < 0) {
      params.Null(oid::kInt8);  // LIMIT NULL: no limit
    } else {
      params.Int8(range.limit);
    }
    FillOrClear(connection_.pg().ExecPrepared(name_.c_str(), params), out, kArchiveCodes);
  }

 private:
  PgDbConnection& connection_;
  ArchiveTable archive_;
  std::string name_;
};

// ---- SQL -------------------------------------------------------------------------

// Statements that would end or split the block's transaction: blocks are the
// transactions.
bool ControlsTransaction(const std::string& keyword) {
  static constexpr const char* kWords[] = {"BEGIN",    "START",   "COMMIT",    "END",
                                           "ROLLBACK", "ABORT",   "SAVEPOINT", "RELEASE",
                                           "PREPARE",  "DISCARD", "RESET"};
  for (const char* word : kWords) {
    if (keyword == word) return true;
  }
  return false;
}

// Compares the statement's first keyword only. Run uses it to tell the connection that what it
// knows of the schema may be out of date.
bool ChangesSchema(const std::string& keyword) {
  return keyword == "CREATE" || keyword == "ALTER" || keyword == "DROP" || keyword == "COMMENT";
}

// Statements whose effect comes at commit even when they write no row: their
// block's COMMIT is awaited (see PgDbConnection::Commit).
bool ActsAtCommit(const SqlStatement& statement) {
  return statement.keyword == "NOTIFY" || statement.keyword == "LISTEN" ||
         statement.keyword == "UNLISTEN" ||
         Fold(statement.text).find("PG_NOTIFY") != std::string::npos;
}

// Used for ad hoc SQL and for the text of stored procedures. A SET statement is allowed unless its
// folded text holds SESSION AUTHORIZATION, which would change the user of the session.
void CheckStatement(const SqlStatement& statement) {
  if (ControlsTransaction(statement.keyword) ||
      (statement.keyword == "SET" &&
       Fold(statement.text).find("SESSION AUTHORIZATION") != std::string::npos)) {
    throw ClientError(ErrorCode::kDenied,
                      statement.keyword + " is not allowed: the block is the transaction");
  }
}

class PgSqlPlan : public SqlPlan {
 public:
  explicit PgSqlPlan(PgDbConnection& connection) : connection_(connection) {}

  void Run(std::string_view sql, std::span<const FieldValue> fields, ResultArray* out) override {
    connection_.FlushPending();
    std::vector<SqlStatement> statements = SplitStatements(sql);
    for (const SqlStatement& statement : statements) {
      CheckStatement(statement);
      if (ActsAtCommit(statement)) connection_.ConfirmCommit();
    }
    std::optional<PgResult> last;
    changes_ = -1;
    for (const SqlStatement& statement : statements) {
      PgParams params;
      for (const std::string& name : statement.params) {
        auto field = std::find_if(fields.begin(), fields.end(), [&](const FieldValue& f) {
          return SameIdentifier(f.name, name);
        });
        if (field == fields.end()) {
          params.Null();
        } else {
          BindField(params, *field, "SQL");
        }
      }
      PgResult result = connection_.pg().Exec(statement.text.c_str(), params);
      if (ChangesSchema(statement.keyword)) connection_.SchemaChanged();
      // The statement's own rows: what triggers wrote (the event log) is
      // not in its command tag.
      if (ChangesRows(statement.keyword)) {
        const char* tuples = PQcmdTuples(result.get());
        if (tuples && *tuples) changes_ = std::max<std::int64_t>(changes_, 0) + std::stoll(tuples);
      }
      if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) last = std::move(result);
    }
    if (!out) return;
    if (last) {
      FillArray(*last, *out, nullptr, &connection_.pg());
    } else {
      out->Clear();
    }
  }

  std::int64_t Changes() const override { return changes_; }

 private:
  static bool ChangesRows(const std::string& keyword) {
    return keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE";
  }

  PgDbConnection& connection_;
  std::int64_t changes_ = -1;
};

// ---- Named procedures ----------------------------------------------------------------

class PgProcedurePlan : public ProcedurePlan {
 public:
  // Loading here makes an unknown or unusable procedure fail when it is planned, not at its first
  // run.
  PgProcedurePlan(PgDbConnection& connection, std::string name)
      : connection_(connection), name_(std::move(name)) {
    Load();
  }

  void Run(std::int64_t block, std::string_view /*name*/, std::span<FieldValue> fields,
           const Parameters& parameters, ResultArray* out) override {
    connection_.FlushPending();
    if (block != block_) {
      Load();
      block_ = block;
    }
    for (const FieldValue& field : fields) {
      if (std::none_of(statement_.params.begin(), statement_.params.end(),
                       [&](const std::string& p) { return SameIdentifier(p, field.name); })) {
        throw ClientError(ErrorCode::kUnknownName,
                          "procedure " + name_ + " has no parameter " + field.name);
      }
    }
    PgParams params;
    std::string what = "procedure " + name_;
    for (const std::string& parameter : statement_.params) {
      auto field = std::find_if(fields.begin(), fields.end(), [&](const FieldValue& f) {
        return SameIdentifier(f.name, parameter);
      });
      if (field != fields.end()) {
        BindField(params, *field, what);
      } else if (std::optional<std::string> value = parameters.Find(parameter)) {
        params.Untyped(*value);
      } else {
        params.Null();
      }
    }
    if (ActsAtCommit(statement_)) connection_.ConfirmCommit();
    PgResult result = connection_.pg().Exec(statement_.text.c_str(), params);
    if (out) {
      if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
        FillArray(result, *out, nullptr, &connection_.pg());
      } else {
        out->Clear();
      }
    }
  }

 private:
  // Names match without regard to case, with the exact spelling preferred. name_ then takes the
  // stored spelling, so later loads prefer the same row even if another differs only by case.
  void Load() {
    PgParams params;
    params.Text(name_);
    PgResult found = connection_.pg().Exec(
        "SELECT name, sql FROM public.zelmde_procedures "
        "WHERE pg_catalog.upper(name) = pg_catalog.upper($1) ORDER BY name = $1 DESC LIMIT 1",
        params, true);
    if (found.Rows() == 0) {
      throw ClientError(ErrorCode::kUnknownName, "there is no procedure named " + name_);
    }
    name_ = found.Text(0, 0);
    std::vector<SqlStatement> statements = SplitStatements(found.Text(0, 1));
    // Run binds one parameter list and returns one result, so an empty text or one with several
    // statements is refused.
    if (statements.size() != 1) {
      throw ClientError(ErrorCode::kSql, "procedure " + name_ + " is not one statement");
    }
    CheckStatement(statements[0]);
    statement_ = std::move(statements[0]);
  }

  PgDbConnection& connection_;
  std::string name_;
  SqlStatement statement_;
  std::int64_t block_ = -1;
};

// ---- New rows --------------------------------------------------------------------------

// Whether a field's value goes into a column of `type` in binary (an
// element of the column's array), and writes it if so. False leaves the row
// to a prepared INSERT, where the server converts.
template <typename Writer>
bool CopyValue(Writer* copy, Oid type, const FieldValue& field) {
  using Kind = FieldValue::Kind;
  bool integral = IsIntegerKind(field.kind) && field.kind != Kind::kUnixDT;
  switch (type) {
    case oid::kBool:
      if (field.kind != Kind::kBool) return false;
      if (copy) copy->Bool(field.integer != 0);
      return true;
    case oid::kInt2:
      return false;
    case oid::kInt4:
      if (!integral || field.integer < std::numeric_limits<std::int32_t>::min() ||
          field.integer > std::numeric_limits<std::int32_t>::max()) {
        return false;
      }
      if (copy) copy->Int4(static_cast<std::int32_t>(field.integer));
      return true;
    case oid::kInt8:
      if (!integral) return false;
      if (copy) copy->Int8(field.integer);
      return true;
    case oid::kFloat8:
      if (integral) {
        if (copy) copy->Float8(static_cast<double>(field.integer));
      } else if (field.kind == Kind::kFloat || field.kind == Kind::kDouble) {
        if (copy) copy->Float8(field.real);
      } else {
        return false;
      }
      return true;
    case oid::kTimestamptz:
    case oid::kTimestamp:
      if (field.kind == Kind::kUnixDT) {
        if (copy) copy->Timestamptz(UnixSecondsToPgMicros(static_cast<double>(field.integer)));
      } else if (field.kind == Kind::kUnixMDT) {
        if (copy) copy->Timestamptz(UnixSecondsToPgMicros(field.real));
      } else {
        return false;
      }
      return true;
    case oid::kText:
    case oid::kVarchar:
      if (field.kind != Kind::kText || field.bytes.find('\0') != std::string::npos) return false;
      if (copy) copy->Bytes(field.bytes);
      return true;
    case oid::kBytea:
      if (field.kind != Kind::kBlob) return false;
      if (copy) copy->Bytes(field.bytes);
      return true;
    default:
      return false;
  }
}

// New rows of one column set, held back for one INSERT over binary arrays
// (one array per column, unnest'ed), sent in the exchange that comes next.
class NewRows : public PendingRows {
 public:
  // `copySql` starts a COPY of the same columns, empty for a view.
  NewRows(std::string name, std::vector<Oid> types, bool prepare, std::string sql,
          std::string copySql)
      : name_(std::move(name)),
        types_(std::move(types)),
        prepare_(prepare),
        sql_(std::move(sql)),
        copySql_(std::move(copySql)) {}
  // The rows, written as COPY tuples (the large blocks' form).
  CopyWriter& writer() { return copy_; }
  void Flush(PgConnection& pg) override {
    if (copy_.Tuples() == 0) return;
    if (copy_.Tuples() >= kCopyRows && !copySql_.empty()) {
      pg.QueueCopy(copySql_, std::string(copy_.Finish()));
      copy_.Reset();
      return;
    }
    PgParams params;
    if (prepare_) {
      for (Oid type : types_) params.Array(ArrayTypeOf(type), {});
      pg.Prepare(name_.c_str(), sql_.c_str(), params);
      params.Clear();
      prepare_ = false;
    }
    std::vector<ArrayWriter> columns = Columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      params.Array(ArrayTypeOf(types_[i]), columns[i].Take(types_[i]));
    }
    pg.QueuePrepared(name_, std::move(params));
  }
  void Drop() noexcept override { copy_.Reset(); }

 private:
  // The tuples as one array per column (a COPY field and an array element
  // are written alike); forgets them.
  std::vector<ArrayWriter> Columns() {
    std::vector<ArrayWriter> columns(types_.size());
    std::string_view data = copy_.Finish();
    std::size_t at = 19;  // the COPY header
    for (std::size_t r = 0; r < copy_.Tuples(); ++r) {
      at += 2;  // the tuple's field count, the same for all
      for (ArrayWriter& column : columns) {
        const std::uint32_t length = GetBigEndian32(data.data() + at);
        const std::size_t size = 4 + (length == 0xffffffffu ? 0 : length);
        column.Encoded(data.substr(at, size), length == 0xffffffffu);
        at += size;
      }
    }
    copy_.Reset();
    return columns;
  }

  std::string name_;
  std::vector<Oid> types_;
  bool prepare_;
  std::string sql_;
  std::string copySql_;
  CopyWriter copy_;
};

class PgRowPlan : public RowPlan {
 public:
  PgRowPlan(PgDbConnection& connection, Table table)
      : connection_(connection), table_(std::move(table)) {}
  ~PgRowPlan() override {
    if (rows_) rows_->Drop();
  }

  void Insert(std::span<FieldValue> fields) override {
    std::vector<int> columns;
    columns.reserve(fields.size());
    for (FieldValue& field : fields) {
      if (field.slotOf != this) {
        field.slot = table_.Index(field.name);
        field.slotOf = this;
      }
      if (field.slot < 0) {
        throw ClientError(ErrorCode::kUnknownName,
                          "table " + table_.name + " has no column " + field.name);
      }
      if (std::find(columns.begin(), columns.end(), field.slot) != columns.end()) {
        throw ClientError(ErrorCode::kBadValue, "new row of table " + table_.name + ": column " +
                                                    field.name + " given twice");
      }
      columns.push_back(field.slot);
      if ((field.kind == FieldValue::Kind::kFloat || field.kind == FieldValue::Kind::kDouble ||
           field.kind == FieldValue::Kind::kUnixMDT) &&
          std::isnan(field.real)) {
        RefuseNaN(field.real, "new row of table " + table_.name, field.name);
      }
    }
    // A row goes into the arrays only when every value has its column's
    // binary form (and the column's type has an array the backend writes).
    auto fits = [&] {
      return !fields.empty() &&
             std::all_of(fields.begin(), fields.end(), [&](const FieldValue& field) {
               Oid type = table_.columns[static_cast<std::size_t>(field.slot)].type;
               return ArrayTypeOf(type) != 0 && CopyValue<CopyWriter>(nullptr, type, field);
             });
    };
    if (connection_.Buffering() && fits()) {
      if (rows_ && columns != rowColumns_) {
        connection_.FlushPending();
        rows_.reset();
      }
      if (!rows_) {
        rowColumns_ = columns;
        auto [named, fresh] = statements_.try_emplace(columns);
        if (fresh)
          named->second = "zelmde_rows_" + std::to_string(connection_.NextStatementNumber());
        std::vector<Oid> types;
        std::string arrays;
        for (int c : columns) {
          types.push_back(table_.columns[static_cast<std::size_t>(c)].type);
          arrays += (arrays.empty() ? "pg_catalog.unnest($" : ", pg_catalog.unnest($") +
                    std::to_string(types.size()) + ")";
        }
        rows_ =
            std::make_shared<NewRows>(named->second, std::move(types), fresh,
                                      "INSERT INTO " + table_.quoted + " (" + ColumnList(columns) +
                                          ") SELECT * FROM ROWS FROM (" + arrays + ")",
                                      table_.copies && !table_.rowSecurity
                                          ? "COPY " + table_.quoted + " (" + ColumnList(columns) +
                                                ") FROM STDIN (FORMAT binary)"
                                          : std::string());
      }
      connection_.Hold(rows_);
      CopyWriter& copy = rows_->writer();
      copy.BeginTuple(static_cast<std::uint16_t>(fields.size()));
      for (const FieldValue& field : fields) {
        CopyValue(&copy, table_.columns[static_cast<std::size_t>(field.slot)].type, field);
      }
      return;
    }
    connection_.FlushPending();
    InsertOne(columns, fields);
  }

 private:
  std::string ColumnList(const std::vector<int>& columns) const {
    std::string list;
    for (int c : columns) {
      if (!list.empty()) list += ", ";
      list += QuoteIdentifier(table_.columns[static_cast<std::size_t>(c)].name);
    }
    return list;
  }

  // Builds the statement anew for each row, since the column list may differ each time. Each value
  // is bound by its own kind and the server converts it to the column's type, for example a bigint
  // to a smallint.
  void InsertOne(const std::vector<int>& columns, std::span<FieldValue> fields) {
    std::string sql = "INSERT INTO " + table_.quoted;
    // An INSERT cannot have an empty column list, so a row without fields is written in this form.
    if (columns.empty()) {
      sql += " DEFAULT VALUES";
    } else {
      sql += " (" + ColumnList(columns) + ") VALUES (";
      for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += (i ? ", $" : "$") + std::to_string(i + 1);
      }
      sql += ")";
    }
    PgParams params;
    std::string what = "new row of table " + table_.name;
    for (const FieldValue& field : fields) BindField(params, field, what);
    connection_.pg().Exec(sql.c_str(), params);
  }

  PgDbConnection& connection_;
  Table table_;
  std::shared_ptr<NewRows> rows_;
  std::vector<int> rowColumns_;
  // The prepared INSERT of each column set, by the columns' positions.
  std::map<std::vector<int>, std::string> statements_;
};

}  // namespace

// Held rows are flushed before the catalog is queried and the statement prepared. The plan keeps a
// reference to this connection and must not outlive it.
std::unique_ptr<ArchiveWritePlan> PgDbConnection::PlanArchiveWrite(std::string_view table) {
  FlushPending();
  return std::make_unique<PgArchiveWritePlan>(*this, ResolveArchive(pg(), table));
}

std::unique_ptr<ArchiveReadPlan> PgDbConnection::PlanArchiveRead(std::string_view table) {
  FlushPending();
  return std::make_unique<PgArchiveReadPlan>(*this, ResolveArchive(pg(), table));
}

std::unique_ptr<ArchiveRangePlan> PgDbConnection::PlanArchiveRange(std::string_view table) {
  FlushPending();
  return std::make_unique<PgArchiveRangePlan>(*this, ResolveArchive(pg(), table));
}

std::unique_ptr<ProcedurePlan> PgDbConnection::PlanProcedure(std::string_view name) {
  FlushPending();
  return std::make_unique<PgProcedurePlan>(*this, std::string(name));
}

std::unique_ptr<RowPlan> PgDbConnection::PlanRow(std::string_view table) {
  FlushPending();
  std::optional<Table> found = ResolveTable(pg(), table);
  if (!found) {
    throw ClientError(ErrorCode::kUnknownName, "there is no table named " + std::string(table));
  }
  return std::make_unique<PgRowPlan>(*this, std::move(*found));
}

// No flush is needed here: the plan sends nothing when it is made, and its Run flushes before the
// first statement.
std::unique_ptr<SqlPlan> PgDbConnection::PlanSql() { return std::make_unique<PgSqlPlan>(*this); }

}  // namespace zelmde_engine::postgres
