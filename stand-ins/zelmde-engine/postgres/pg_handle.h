// libpq's connection and result, owned from the moment they arrive, and the
// few calls the server backend makes through them: statements with binary
// parameters and results, prepared statements, binary COPY and LISTEN.
//
// Ownership: PgConnection owns its PGconn, PgResult its PGresult; both move,
// neither copies. Threads: one connection is used by one thread at a time.
// Failure: every call that talks to the server throws PgError with the
// server's SQLSTATE and message (or "08006" when the connection is gone).
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelmde_engine::postgres {

// A failure the server (or libpq) reported. The text is the server's primary
// message and never holds a value the client sent: no detail lines, which
// may repeat a key's values.
class PgError : public std::runtime_error {
 public:
  PgError(std::string sqlstate, std::string message, std::string table = {},
          std::string column = {}, std::string constraint = {});
  const std::string& sqlstate() const { return sqlstate_; }
  const std::string& table() const { return table_; }
  const std::string& column() const { return column_; }
  const std::string& constraint() const { return constraint_; }
  // The connection is gone (class 08, or 57P01..57P03: the server is
  // shutting down or the backend was terminated).
  bool ConnectionLost() const;

 private:
  std::string sqlstate_, table_, column_, constraint_;
};

struct ClearResult {
  void operator()(PGresult* result) const { PQclear(result); }
};
struct FinishConnection {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};

class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) : result_(result) {}
  PGresult* get() const { return result_.get(); }
  explicit operator bool() const { return result_ != nullptr; }
  int Rows() const { return PQntuples(result_.get()); }
  int Columns() const { return PQnfields(result_.get()); }
  bool Null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  const char* Value(int row, int column) const { return PQgetvalue(result_.get(), row, column); }
  int Length(int row, int column) const { return PQgetlength(result_.get(), row, column); }
  Oid Type(int column) const { return PQftype(result_.get(), column); }
  // A text result's cell as a string (empty for NULL).
  std::string Text(int row, int column) const;
  // Binary cells of the usual types; the caller checks the column type.
  std::int64_t Int(int row, int column) const;  // int2, int4, int8, bool
  double Double(int row, int column) const;     // float4, float8

 private:
  std::unique_ptr<PGresult, ClearResult> result_;
};

// Parameters of one statement, every value in binary form.
class PgParams {
 public:
  void Null(Oid type = 0);
  void Bool(bool value);
  void Int4(std::int32_t value);
  void Int8(std::int64_t value);
  void Float8(double value);
  void Text(std::string_view utf8);
  // A text in text format with no type: the server takes it as whatever the
  // parameter needs. REQUIRES: no NUL in `utf8`.
  void Untyped(std::string_view utf8);
  // A timestamptz from its binary microseconds since 2000.
  void Timestamptz(std::int64_t pgMicros);
  void Bytes(std::string_view bytes);
  // Unix seconds (fraction kept to the microsecond) as timestamptz.
  void UnixTime(double seconds);
  // A one-dimensional array, already encoded (see EncodeArray).
  void Array(Oid type, std::string encoded);
  // A value of any type in that type's binary form (as a binary result
  // gave it).
  void Binary(Oid type, std::string_view bytes);

  int Count() const { return static_cast<int>(types_.size()); }
  void Clear();
  const Oid* types() const { return types_.data(); }
  // Valid until the next change of the parameters.
  const char* const* values();
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  void Add(Oid type, std::string_view bytes, bool null = false, int format = 1);
  std::vector<Oid> types_;
  std::vector<int> lengths_, formats_, offsets_;
  std::vector<const char*> pointers_;
  std::string bytes_;
};

// The type oids the backend names (pg_type.dat's fixed numbers).
namespace oid {
inline constexpr Oid kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21,
                     kInt4 = 23, kText = 25, kOid = 26, kFloat4 = 700, kFloat8 = 701, kMoney = 790,
                     kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
                     kTimestamptz = 1184, kNumeric = 1700, kInt4Array = 1007, kInt8Array = 1016,
                     kFloat8Array = 1022, kTimestamptzArray = 1185, kTextArray = 1009,
                     kUnknown = 705;
}

// Microseconds between the Unix epoch and PostgreSQL's (2000-01-01 UTC).
inline constexpr std::int64_t kPgEpochUnixMicros = 946684800LL * 1000000;

// Unix seconds as a timestamptz's binary microseconds since 2000, rounded to
// the microsecond; and back.
std::int64_t UnixSecondsToPgMicros(double seconds);
double PgMicrosToUnixSeconds(std::int64_t micros);

// Big-endian helpers for binary values.
void PutBigEndian32(std::string& out, std::uint32_t value);
void PutBigEndian64(std::string& out, std::uint64_t value);
// Inline: every cell of a binary result passes here.
inline std::uint32_t GetBigEndian32(const char* bytes) {
  auto b = reinterpret_cast<const unsigned char*>(bytes);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}
inline std::uint64_t GetBigEndian64(const char* bytes) {
  return (std::uint64_t{GetBigEndian32(bytes)} << 32) | GetBigEndian32(bytes + 4);
}

// A one-dimensional binary array of fixed-width elements, each `width` bytes
// big-endian, from `count` elements already encoded back to back in `data`.
std::string EncodeArray(Oid element, int width, std::string_view data, int count);

class PgConnection {
 public:
  PgConnection() = default;
  // Connects with libpq's keyword/value pairs; libpq's environment (PGSSLMODE,
  // PGSSLROOTCERT, ...) fills what they leave out. Throws PgError.
  static PgConnection Open(const std::vector<std::pair<std::string, std::string>>& options);

  PGconn* get() const { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }
  bool Broken() const { return !conn_ || PQstatus(conn_.get()) != CONNECTION_OK; }
  void Close() { conn_.reset(); }

  // Runs `sql` (one or more statements, no parameters) and returns the last
  // result. Throws PgError.
  PgResult Exec(const char* sql);
  // One statement with binary parameters; results binary unless `textResults`.
  PgResult Exec(const char* sql, PgParams& params, bool textResults = false);
  void Prepare(const char* name, const char* sql, const PgParams& types);
  PgResult ExecPrepared(const char* name, PgParams& params, bool textResults = false);

  // Sends the rows of a binary COPY started by `copySql` ("COPY t (a, b) FROM
  // STDIN (FORMAT binary)"); `rows` holds the tuples already encoded (see
  // CopyWriter). Returns the number of rows copied.
  std::int64_t CopyIn(const char* copySql, std::string_view tuples);

  // Waits up to `timeout` for the socket, then consumes input and returns
  // the notifications that arrived (channel and payload). Throws PgError when
  // the connection is gone.
  std::vector<std::pair<std::string, std::string>> WaitNotifications(
      std::chrono::milliseconds timeout);

  // The message of the last failure, cut to its first line.
  std::string LastMessage() const;

 private:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  PgResult Check(PGresult* result);
  std::unique_ptr<PGconn, FinishConnection> conn_;
};

// Builds binary COPY tuples: Begin(n) then n fields, per tuple.
class CopyWriter {
 public:
  CopyWriter();
  void BeginTuple(std::uint16_t fields);
  void Null();
  void Int4(std::int32_t value);
  void Int8(std::int64_t value);
  void Float8(double value);
  void Bool(bool value);
  void Timestamptz(std::int64_t pgMicros);
  void Bytes(std::string_view bytes);
  // The whole COPY stream: header, tuples, trailer.
  std::string_view Finish();
  void Reset();
  std::size_t Tuples() const { return tuples_; }

 private:
  std::string data_;
  std::size_t tuples_ = 0;
};

// The identifier as SQL writes it quoted ("a""b").
std::string QuoteIdentifier(std::string_view name);
// The literal as SQL writes it ('it''s'), for utility statements that take no
// parameters; standard_conforming_strings is on in every supported server.
std::string QuoteLiteral(std::string_view text);

}  // namespace zelmde_engine::postgres
