// libpq's connection and result, owned from the moment they arrive, and the
// few calls the server backend makes through them: statements with binary
// parameters and results, prepared statements, binary COPY and LISTEN.
//
// Round trips: statements may be queued to go ahead of the next statement
// whose answer is awaited, in the same exchange (libpq's pipeline mode, one
// Sync), and prepared statements are parsed in the exchange of their first
// execution; a server 20 ms away then costs one round trip per exchange,
// not per statement.
//
// Ownership: PgConnection owns its PGconn, PgResult its PGresult; both move,
// neither copies. Threads: one connection is used by one thread at a time.
// Failure: every call that talks to the server throws PgError with the
// server's SQLSTATE and message (or "08006" when the connection is gone).
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
  PGresult* release() { return result_.release(); }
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
  // A one-dimensional array, already encoded (see EncodeArray, ArrayWriter).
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

// The array type of a base type the backend writes in binary (0 for others).
Oid ArrayTypeOf(Oid element);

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
// Big-endian writers into a buffer the caller sized; each returns the end.
inline char* PutBig16(char* out, std::uint16_t value) {
  out[0] = static_cast<char>(value >> 8);
  out[1] = static_cast<char>(value);
  return out + 2;
}
inline char* PutBig32(char* out, std::uint32_t value) {
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
  return out + 4;
}
inline char* PutBig64(char* out, std::uint64_t value) {
  return PutBig32(PutBig32(out, static_cast<std::uint32_t>(value >> 32)),
                  static_cast<std::uint32_t>(value));
}

// A one-dimensional binary array of fixed-width elements, each `width` bytes
// big-endian, from `count` elements already encoded back to back in `data`.
std::string EncodeArray(Oid element, int width, std::string_view data, int count);

using ConnectionOptions = std::vector<std::pair<std::string, std::string>>;

// What the last exchange of a connection got back, for telling a commit
// that failed from one of unknown outcome.
struct ExchangeReport {
  int commands = 0;         // statements sent in it (the awaited one last)
  int answered = 0;         // of them, answered without error, in order
  int failedAt = -1;        // the first statement the server answered with an error
  std::string failedState;  // and the SQLSTATE it gave
  bool sent = false;        // the exchange left the client (the connection was up)
};

class PgConnection {
 public:
  PgConnection() = default;
  // Connects with libpq's keyword/value pairs; libpq's environment (PGSSLMODE,
  // PGSSLROOTCERT, ...) fills what they leave out. Throws PgError.
  static PgConnection Open(const ConnectionOptions& options);
  // Opens `count` connections at once, their handshakes overlapping, so
  // that they cost the round trips of one. The first failure of the first
  // connection is thrown as Open throws it; a later one that fails is left
  // empty (its owner opens another when it needs one).
  static std::vector<PgConnection> OpenTogether(const ConnectionOptions& options, int count);

  PGconn* get() const { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }
  bool Broken() const { return !conn_ || PQstatus(conn_.get()) != CONNECTION_OK; }
  void Close() { conn_.reset(); }

  // Runs `sql` and returns its result. Throws PgError, also for a queued
  // statement that failed (the rest of the exchange is then not run). A text
  // with a ';' may hold several statements (the last result is returned): it
  // goes in an exchange of its own, after what is queued.
  PgResult Exec(const char* sql);
  // One statement with binary parameters; results binary unless `textResults`.
  PgResult Exec(const char* sql, PgParams& params, bool textResults = false);
  // Queues the statement's preparation: it is parsed in the next exchange.
  void Prepare(const char* name, const char* sql, const PgParams& types);
  PgResult ExecPrepared(const char* name, PgParams& params, bool textResults = false);

  // Statements to send ahead of the next one that is awaited, in its
  // exchange; `then` sees each one's result (a failure is thrown instead).
  void Queue(std::string sql, std::function<void(const PgResult&)> then = {});
  void QueueParams(std::string sql, PgParams params);
  // A COPY ... FROM STDIN (FORMAT binary) with its tuples (see CopyWriter).
  // COPY cannot go in a pipeline: the exchange that sends it is one query
  // text of the statements queued around it (which must then be texts
  // without parameters, else they go on their own), sent in two round trips:
  // the text up to the COPY, then the rows and the rest. Results of
  // statements in that text come in text form.
  void QueueCopy(std::string sql, std::string tuples);
  // A COPY as QueueCopy sends it, but inside a savepoint, for rows that may
  // meet a key stored already: when the server refuses the COPY for a
  // unique key (23505), the savepoint is rolled back, `instead` queues what
  // runs in its place (given the tuples back), and the rest of the exchange
  // follows in one more. `then` sees the COPY's result when it succeeds.
  void QueueCopyOr(std::string sql, std::string tuples, std::function<void(const PgResult&)> then,
                   std::function<void(PgConnection&, std::string tuples)> instead);
  void QueuePrepared(std::string name, PgParams params,
                     std::function<void(const PgResult&)> then = {});
  std::size_t Queued() const { return queue_.size(); }
  void DropQueued() { queue_.clear(); }
  // Sends what is queued and does not wait: the next exchange reads the
  // answers first (a statement's `then` sees its own; failures are noted
  // for SettledCleanly). For a statement whose answer cannot
  // change what the caller does (the COMMIT of a transaction that wrote
  // nothing).
  void SendQueued();
  // Reads the answers SendQueued left; false when one of them was a failure.
  bool SettledCleanly();
  // How many exchanges went to the server so far.
  std::uint64_t Exchanges() const { return exchanges_; }
  const ExchangeReport& LastExchange() const { return report_; }

  // While on, every exchange also asks whether the transaction has written
  // (taken a transaction id); MayHaveWritten() says so, and also after an
  // exchange that could not ask. Turning it on forgets the last answer.
  void TrackWrites(bool on);
  bool MayHaveWritten() const { return wrote_ || !writesKnown_; }

  // Waits up to `timeout` for the socket, then consumes input and returns
  // the notifications that arrived (channel and payload). Throws PgError when
  // the connection is gone.
  std::vector<std::pair<std::string, std::string>> WaitNotifications(
      std::chrono::milliseconds timeout);

  // The message of the last failure, cut to its first line.
  std::string LastMessage() const;

 private:
  struct Command {
    enum class Kind { kQuery, kPrepare, kPrepared, kCopy } kind;
    std::string text;  // the SQL, or the prepared statement's name
    std::string sql;   // kPrepare: the SQL; kCopy: the tuples
    PgParams params;   // kPrepare: the types only
    bool textResults = false;
    std::function<void(const PgResult&)> then;
    // kCopy of QueueCopyOr: what runs when the COPY meets a stored key.
    std::function<void(PgConnection&, std::string)> instead = {};
  };

  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  PgResult Check(PGresult* result);
  // Reads the answers earlier SendQueued calls left; then leaves pipeline
  // mode unless told not to.
  void Settle(bool leavePipeline = true);
  // Whether the next statement must go through Exchange.
  bool Pipelined() const { return !queue_.empty() || track_; }
  // One exchange: the queue, then `last`, whose result is returned.
  PgResult Exchange(Command last);
  static bool IsText(const Command& command);
  // Exchange when a COPY is queued: one query text of every command; the
  // result of `awaited` is returned (npos: none awaited).
  PgResult CopyExchange(std::vector<Command> commands, std::size_t awaited);
  // After commands[failed], a COPY of QueueCopyOr, met a stored key: its
  // replacement and the commands the server skipped, in one more exchange.
  PgResult CopyInstead(std::vector<Command> commands, std::size_t failed, std::size_t awaited);
  bool Send(Command& command);

  std::unique_ptr<PGconn, FinishConnection> conn_;
  std::vector<Command> queue_;
  int owed_ = 0;  // exchanges sent unawaited whose answers are unread
  std::vector<std::function<void(const PgResult&)>> owedThen_;  // their statements' `then`
  std::uint64_t exchanges_ = 0;
  ExchangeReport report_;
  bool settleFailed_ = false;
  bool track_ = false;
  bool wrote_ = false;
  bool writesKnown_ = true;
};

// Binary fields as a COPY tuple and an array carry them: each its length
// (-1 for NULL), then its bytes; counts them and whether one was NULL.
class BinaryFields {
 public:
  void Null();
  void Int4(std::int32_t value);
  void Int8(std::int64_t value);
  void Float8(double value);
  void Bool(bool value);
  void Timestamptz(std::int64_t pgMicros);
  void Bytes(std::string_view bytes);

 protected:
  std::string data_;
  std::size_t count_ = 0;
  bool nulls_ = false;
};

// The elements of one binary array of a fixed element type, each written as
// CopyWriter writes a field.
class ArrayWriter : public BinaryFields {
 public:
  std::size_t Count() const { return count_; }
  // An element already encoded (its length, then its bytes).
  void Encoded(std::string_view element, bool null) {
    data_.append(element);
    nulls_ = nulls_ || null;
    ++count_;
  }
  // The array as the server reads it in binary; forgets the elements.
  std::string Take(Oid element);
};

// Builds binary COPY tuples: Begin(n) then n fields, per tuple.
class CopyWriter : public BinaryFields {
 public:
  CopyWriter();
  void BeginTuple(std::uint16_t fields);
  // A field already encoded (its length, then its bytes).
  void Encoded(std::string_view field) { data_.append(field); }
  // A whole tuple already encoded: its field count, then its fields.
  void Tuple(std::string_view tuple) {
    data_.append(tuple);
    ++tuples_;
  }
  // The tuples written so far (before Finish).
  std::string_view TupleData() const { return std::string_view(data_).substr(kHeaderBytes); }
  // The whole COPY stream: header, tuples, trailer.
  std::string_view Finish();
  // The whole COPY stream, moved out; the writer starts afresh.
  std::string Take();
  void Reset();
  std::size_t Tuples() const { return tuples_; }

 private:
  static constexpr std::size_t kHeaderBytes = 19;  // signature, flags, extension
  std::size_t tuples_ = 0;
};

// The identifier as SQL writes it quoted ("a""b").
std::string QuoteIdentifier(std::string_view name);
// The literal as SQL writes it ('it''s'), for utility statements that take no
// parameters; standard_conforming_strings is on in every supported server.
std::string QuoteLiteral(std::string_view text);

}  // namespace zelmde_engine::postgres
