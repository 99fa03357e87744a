// libpq calls behind RAII owners, with every failure turned into PgError.
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"

#include <poll.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace zelmde_engine::postgres {

namespace {

// First line of a libpq message, without the "ERROR:  " prefix libpq adds.
std::string FirstLine(const char* message) {
  std::string text = message ? message : "";
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  for (const char* prefix : {"ERROR:  ", "FATAL:  "}) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
  }
  return text;
}

std::string Field(const PGresult* result, int code) {
  const char* value = result ? PQresultErrorField(result, code) : nullptr;
  return value ? value : "";
}

constexpr std::size_t kCopyChunk = 1 << 18;

}  // namespace

PgError::PgError(std::string sqlstate, std::string message, std::string table, std::string column,
                 std::string constraint)
    : std::runtime_error(std::move(message)),
      sqlstate_(std::move(sqlstate)),
      table_(std::move(table)),
      column_(std::move(column)),
      constraint_(std::move(constraint)) {}

bool PgError::ConnectionLost() const {
  return sqlstate_.rfind("08", 0) == 0 || sqlstate_ == "57P01" || sqlstate_ == "57P02" ||
         sqlstate_ == "57P03";
}

std::string PgResult::Text(int row, int column) const {
  if (Null(row, column)) return {};
  return std::string(Value(row, column), static_cast<std::size_t>(Length(row, column)));
}

std::int64_t PgResult::Int(int row, int column) const {
  const char* bytes = Value(row, column);
  switch (Length(row, column)) {
    case 1:
      return static_cast<unsigned char>(bytes[0]);
    case 2:
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(
          (static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1])));
    case 4:
      return static_cast<std::int32_t>(GetBigEndian32(bytes));
    case 8:
      return static_cast<std::int64_t>(GetBigEndian64(bytes));
    default:
      return 0;
  }
}

double PgResult::Double(int row, int column) const {
  const char* bytes = Value(row, column);
  if (Length(row, column) == 4) return std::bit_cast<float>(GetBigEndian32(bytes));
  if (Length(row, column) == 8) return std::bit_cast<double>(GetBigEndian64(bytes));
  return 0;
}

void PgParams::Add(Oid type, std::string_view bytes, bool null, int format) {
  types_.push_back(type);
  offsets_.push_back(static_cast<int>(bytes_.size()));
  lengths_.push_back(static_cast<int>(bytes.size()));
  formats_.push_back(format);
  bytes_.append(bytes);
  if (format == 0) bytes_.push_back('\0');  // text format: libpq reads up to the NUL
  if (null) offsets_.back() = -1;
}

void PgParams::Null(Oid type) { Add(type, {}, true); }
void PgParams::Bool(bool value) {
  Add(oid::kBool, value ? std::string_view("\1", 1) : std::string_view("\0", 1));
}
void PgParams::Int4(std::int32_t value) {
  std::string b;
  PutBigEndian32(b, static_cast<std::uint32_t>(value));
  Add(oid::kInt4, b);
}
void PgParams::Int8(std::int64_t value) {
  std::string b;
  PutBigEndian64(b, static_cast<std::uint64_t>(value));
  Add(oid::kInt8, b);
}
void PgParams::Float8(double value) {
  std::string b;
  PutBigEndian64(b, std::bit_cast<std::uint64_t>(value));
  Add(oid::kFloat8, b);
}
void PgParams::Text(std::string_view utf8) { Add(oid::kText, utf8); }
void PgParams::Bytes(std::string_view bytes) { Add(oid::kBytea, bytes); }
void PgParams::Untyped(std::string_view utf8) { Add(0, utf8, false, 0); }
void PgParams::Timestamptz(std::int64_t pgMicros) {
  std::string b;
  PutBigEndian64(b, static_cast<std::uint64_t>(pgMicros));
  Add(oid::kTimestamptz, b);
}
void PgParams::UnixTime(double seconds) {
  std::string b;
  PutBigEndian64(b, static_cast<std::uint64_t>(UnixSecondsToPgMicros(seconds)));
  Add(oid::kTimestamptz, b);
}
void PgParams::Array(Oid type, std::string encoded) { Add(type, encoded); }
void PgParams::Binary(Oid type, std::string_view bytes) { Add(type, bytes); }

void PgParams::Clear() {
  types_.clear();
  lengths_.clear();
  formats_.clear();
  offsets_.clear();
  bytes_.clear();
}

const char* const* PgParams::values() {
  pointers_.resize(offsets_.size());
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    pointers_[i] = offsets_[i] < 0 ? nullptr : bytes_.data() + offsets_[i];
  }
  return pointers_.data();
}

std::int64_t UnixSecondsToPgMicros(double seconds) {
  return static_cast<std::int64_t>(std::llround(seconds * 1e6)) - kPgEpochUnixMicros;
}

double PgMicrosToUnixSeconds(std::int64_t micros) {
  std::int64_t unix = micros + kPgEpochUnixMicros;
  // Whole seconds and the fraction apart, so a whole second stays exact.
  std::int64_t whole = unix / 1000000, rest = unix % 1000000;
  return static_cast<double>(whole) + static_cast<double>(rest) / 1e6;
}

void PutBigEndian32(std::string& out, std::uint32_t value) {
  char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
               static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(b, 4);
}

void PutBigEndian64(std::string& out, std::uint64_t value) {
  PutBigEndian32(out, static_cast<std::uint32_t>(value >> 32));
  PutBigEndian32(out, static_cast<std::uint32_t>(value));
}

std::string EncodeArray(Oid element, int width, std::string_view data, int count) {
  std::string out;
  PutBigEndian32(out, 1);  // dimensions
  PutBigEndian32(out, 0);  // no nulls
  PutBigEndian32(out, element);
  PutBigEndian32(out, static_cast<std::uint32_t>(count));
  PutBigEndian32(out, 1);  // lower bound
  for (int i = 0; i < count; ++i) {
    PutBigEndian32(out, static_cast<std::uint32_t>(width));
    out.append(data.substr(static_cast<std::size_t>(i) * static_cast<std::size_t>(width),
                           static_cast<std::size_t>(width)));
  }
  return out;
}

PgConnection PgConnection::Open(const std::vector<std::pair<std::string, std::string>>& options) {
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : options) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PgConnection connection(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!connection.conn_) throw PgError("53200", "out of memory");
  // The server's notices (and a FATAL that arrives while idle) would go to
  // the host's stderr; the engine reports through its handlers only.
  PQsetNoticeProcessor(
      connection.get(), [](void*, const char*) {}, nullptr);
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    // libpq's message says what failed (authentication, unreachable server)
    // without the password.
    throw PgError("08001", FirstLine(PQerrorMessage(connection.get())));
  }
  return connection;
}

PgResult PgConnection::Check(PGresult* raw) {
  PgResult result(raw);
  ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  switch (status) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
    case PGRES_COPY_IN:
    case PGRES_SINGLE_TUPLE:
      return result;
    default:
      break;
  }
  std::string state = Field(raw, PG_DIAG_SQLSTATE);
  std::string message = raw ? FirstLine(PQresultErrorMessage(raw)) : LastMessage();
  if (state.empty() || Broken()) {
    if (Broken()) state = "08006";
    if (state.empty()) state = "XX000";
  }
  if (message.empty()) message = "the server did not answer";
  throw PgError(state, message, Field(raw, PG_DIAG_TABLE_NAME), Field(raw, PG_DIAG_COLUMN_NAME),
                Field(raw, PG_DIAG_CONSTRAINT_NAME));
}

std::string PgConnection::LastMessage() const {
  return conn_ ? FirstLine(PQerrorMessage(conn_.get())) : "no connection";
}

PgResult PgConnection::Exec(const char* sql) {
  if (!conn_) throw PgError("08003", "no connection");
  return Check(PQexec(conn_.get(), sql));
}

PgResult PgConnection::Exec(const char* sql, PgParams& params, bool textResults) {
  if (!conn_) throw PgError("08003", "no connection");
  return Check(PQexecParams(conn_.get(), sql, params.Count(), params.types(), params.values(),
                            params.lengths(), params.formats(), textResults ? 0 : 1));
}

void PgConnection::Prepare(const char* name, const char* sql, const PgParams& types) {
  if (!conn_) throw PgError("08003", "no connection");
  Check(PQprepare(conn_.get(), name, sql, types.Count(), types.types()));
}

PgResult PgConnection::ExecPrepared(const char* name, PgParams& params, bool textResults) {
  if (!conn_) throw PgError("08003", "no connection");
  return Check(PQexecPrepared(conn_.get(), name, params.Count(), params.values(), params.lengths(),
                              params.formats(), textResults ? 0 : 1));
}

std::int64_t PgConnection::CopyIn(const char* copySql, std::string_view tuples) {
  PgResult started = Exec(copySql);
  if (PQresultStatus(started.get()) != PGRES_COPY_IN) {
    throw PgError("XX000", "the server did not start the copy");
  }
  bool sent = true;
  for (std::size_t at = 0; at < tuples.size() && sent; at += kCopyChunk) {
    std::size_t length = std::min(kCopyChunk, tuples.size() - at);
    sent = PQputCopyData(conn_.get(), tuples.data() + at, static_cast<int>(length)) == 1;
  }
  if (PQputCopyEnd(conn_.get(), sent ? nullptr : "the client could not send the rows") != 1) {
    sent = false;
  }
  // Every result of the copy is read, so the connection is ready again.
  PgResult last;
  std::string error_state, error_message, table, column, constraint;
  while (PGresult* raw = PQgetResult(conn_.get())) {
    PgResult result(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && error_state.empty()) {
      error_state = Field(raw, PG_DIAG_SQLSTATE);
      error_message = FirstLine(PQresultErrorMessage(raw));
      table = Field(raw, PG_DIAG_TABLE_NAME);
      column = Field(raw, PG_DIAG_COLUMN_NAME);
      constraint = Field(raw, PG_DIAG_CONSTRAINT_NAME);
      if (error_state.empty()) error_state = "XX000";
    }
    last = std::move(result);
    if (Broken()) break;
  }
  if (Broken()) throw PgError("08006", LastMessage());
  if (!error_state.empty()) throw PgError(error_state, error_message, table, column, constraint);
  if (!sent || !last) throw PgError("08006", LastMessage());
  const char* count = PQcmdTuples(last.get());
  return count && *count ? std::strtoll(count, nullptr, 10) : 0;
}

std::vector<std::pair<std::string, std::string>> PgConnection::WaitNotifications(
    std::chrono::milliseconds timeout) {
  std::vector<std::pair<std::string, std::string>> out;
  if (Broken()) throw PgError("08006", LastMessage());
  auto take = [&] {
    while (PGnotify* note = PQnotifies(conn_.get())) {
      out.emplace_back(note->relname ? note->relname : "", note->extra ? note->extra : "");
      PQfreemem(note);
    }
  };
  take();
  if (!out.empty()) return out;
  pollfd fd{PQsocket(conn_.get()), POLLIN, 0};
  if (fd.fd < 0) throw PgError("08006", LastMessage());
  int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) throw PgError("08006", "poll failed");
  if (ready > 0) {
    if (PQconsumeInput(conn_.get()) != 1 || Broken()) throw PgError("08006", LastMessage());
    take();
  }
  return out;
}

CopyWriter::CopyWriter() { Reset(); }

void CopyWriter::Reset() {
  data_.assign("PGCOPY\n\377\r\n\0", 11);
  PutBigEndian32(data_, 0);  // flags
  PutBigEndian32(data_, 0);  // header extension
  tuples_ = 0;
}

void CopyWriter::BeginTuple(std::uint16_t fields) {
  data_.push_back(static_cast<char>(fields >> 8));
  data_.push_back(static_cast<char>(fields));
  ++tuples_;
}

void CopyWriter::Null() { PutBigEndian32(data_, 0xffffffffu); }
void CopyWriter::Int4(std::int32_t value) {
  PutBigEndian32(data_, 4);
  PutBigEndian32(data_, static_cast<std::uint32_t>(value));
}
void CopyWriter::Int8(std::int64_t value) {
  PutBigEndian32(data_, 8);
  PutBigEndian64(data_, static_cast<std::uint64_t>(value));
}
void CopyWriter::Float8(double value) {
  PutBigEndian32(data_, 8);
  PutBigEndian64(data_, std::bit_cast<std::uint64_t>(value));
}
void CopyWriter::Bool(bool value) {
  PutBigEndian32(data_, 1);
  data_.push_back(value ? 1 : 0);
}
void CopyWriter::Timestamptz(std::int64_t pgMicros) {
  PutBigEndian32(data_, 8);
  PutBigEndian64(data_, static_cast<std::uint64_t>(pgMicros));
}
void CopyWriter::Bytes(std::string_view bytes) {
  PutBigEndian32(data_, static_cast<std::uint32_t>(bytes.size()));
  data_.append(bytes);
}

std::string_view CopyWriter::Finish() {
  data_.push_back('\xff');
  data_.push_back('\xff');
  return data_;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string QuoteLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace zelmde_engine::postgres
