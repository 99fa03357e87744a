// libpq calls behind RAII owners, with every failure turned into PgError.
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"

#include <poll.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

namespace zelmde_engine::postgres {

namespace {

// First line of a libpq message, without the "ERROR:  " prefix libpq adds.
std::string FirstLine(const char* message) {
  // Gives an empty text for a null message. "ERROR:  division by zero\nCONTEXT: ..." becomes
  // "division by zero".
  std::string text = message ? message : "";
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  for (const char* prefix : {"ERROR:  ", "FATAL:  "}) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
  }
  return text;
}

// A missing field reads as empty text. For the SQLSTATE, Check takes that as a sign that the error
// came from libpq and not from the server.
std::string Field(const PGresult* result, int code) {
  const char* value = result ? PQresultErrorField(result, code) : nullptr;
  return value ? value : "";
}

// PQputCopyData takes its length as an int, so a large row stream has to go in pieces.
constexpr std::size_t kCopyChunk = 1 << 18;
// The savepoint around a COPY of QueueCopyOr.
constexpr const char kCopySavepoint[] = "zelmde_copy";

}  // namespace

PgError::PgError(std::string sqlstate, std::string message, std::string table, std::string column,
                 std::string constraint)
    : std::runtime_error(std::move(message)),
      sqlstate_(std::move(sqlstate)),
      table_(std::move(table)),
      column_(std::move(column)),
      constraint_(std::move(constraint)) {}

// Class 08 covers connection failures, among them the 08006 that this file raises itself; the
// three 57P codes are the server's shutdown, its crash and its refusal to take connections yet.
bool PgError::ConnectionLost() const {
  return sqlstate_.rfind("08", 0) == 0 || sqlstate_ == "57P01" || sqlstate_ == "57P02" ||
         sqlstate_ == "57P03";
}

// A null and an empty value both give empty text; a caller that must tell them apart asks Null.
// Taking the length from the result keeps embedded zero bytes.
std::string PgResult::Text(int row, int column) const {
  if (Null(row, column)) return {};
  return std::string(Value(row, column), static_cast<std::size_t>(Length(row, column)));
}

// Reads a binary result, taking the width from the value's length. It must not be used on a text
// result: the text "12" has two bytes and would read as 12594. A null has length 0 and gives 0, as
// does any other width.
std::int64_t PgResult::Int(int row, int column) const {
  const char* bytes = Value(row, column);
  switch (Length(row, column)) {
    case 1:
      return static_cast<unsigned char>(bytes[0]);
    case 2:
      // The step through 16 bits restores the sign: the bytes ff fe give -2, not 65534.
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

// Needs a binary result as Int does; a null or a value of another width gives 0.
double PgResult::Double(int row, int column) const {
  const char* bytes = Value(row, column);
  if (Length(row, column) == 4) return std::bit_cast<float>(GetBigEndian32(bytes));
  if (Length(row, column) == 8) return std::bit_cast<double>(GetBigEndian64(bytes));
  return 0;
}

// Appends the value to one shared buffer and notes its offset. A pointer taken here would dangle
// once the buffer grows, so values() makes the pointers when they are needed. An offset of -1
// marks a null.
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
  // The explicit length matters: "\0" taken as a C string would be an empty value.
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
// Type 0 leaves the type to the server, which infers it from the context, and the value goes as
// text.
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
// `encoded` must already be the binary form of an array, as EncodeArray and ArrayWriter::Take make
// it.
void PgParams::Array(Oid type, std::string encoded) { Add(type, encoded); }
void PgParams::Binary(Oid type, std::string_view bytes) { Add(type, bytes); }

void PgParams::Clear() {
  types_.clear();
  lengths_.clear();
  formats_.clear();
  offsets_.clear();
  bytes_.clear();
}

// The pointers hold until the next change to the parameters. An empty value gets a real pointer
// and a null gets nullptr, which is how libpq tells the two apart.
const char* const* PgParams::values() {
  pointers_.resize(offsets_.size());
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    pointers_[i] = offsets_[i] < 0 ? nullptr : bytes_.data() + offsets_[i];
  }
  return pointers_.data();
}

// Rounds to the nearest microsecond before moving to the server's epoch; cutting off instead could
// lose one where the product falls just below a whole number.
std::int64_t UnixSecondsToPgMicros(double seconds) {
  return static_cast<std::int64_t>(std::llround(seconds * 1e6)) - kPgEpochUnixMicros;
}

double PgMicrosToUnixSeconds(std::int64_t micros) {
  std::int64_t unix = micros + kPgEpochUnixMicros;
  // Whole seconds and the fraction apart, so a whole second stays exact.
  std::int64_t whole = unix / 1000000, rest = unix % 1000000;
  // Division truncates toward zero, so both parts carry the same sign: -1500000 gives -1 and
  // -500000, together -1.5.
  return static_cast<double>(whole) + static_cast<double>(rest) / 1e6;
}

void PutBigEndian32(std::string& out, std::uint32_t value) {
  char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
               static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(b, 4);
}

// The high half goes first, so the eight bytes are in network order as a whole.
void PutBigEndian64(std::string& out, std::uint64_t value) {
  PutBigEndian32(out, static_cast<std::uint32_t>(value >> 32));
  PutBigEndian32(out, static_cast<std::uint32_t>(value));
}

// Builds the binary form of a one-dimensional array from packed values that are already big-endian
// and `width` bytes each; `data` must hold `count` of them. Each element gets its length in front,
// so three int4 values take 20 bytes of header and 3 * 8 bytes, 44 in all.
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

namespace {

// libpq's keyword/value arrays, NUL-terminated, over `options`.
struct OptionArrays {
  // The arrays only point into the strings of `options`, which must stay unchanged while libpq
  // reads them.
  explicit OptionArrays(const ConnectionOptions& options) {
    for (const auto& [key, value] : options) {
      keys.push_back(key.c_str());
      values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
  }
  std::vector<const char*> keys, values;
};

// The server's notices (and a FATAL that arrives while idle) would go to the
// host's stderr; the engine reports through its handlers only.
void Quiet(PGconn* conn) {
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
}

}  // namespace

PgConnection PgConnection::Open(const ConnectionOptions& options) {
  OptionArrays arrays(options);
  // The handle has its owner before its status is looked at, so the throws below also release it.
  PgConnection connection(PQconnectdbParams(arrays.keys.data(), arrays.values.data(), 0));
  if (!connection.conn_) throw PgError("53200", "out of memory");
  Quiet(connection.get());
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    // libpq's message says what failed (authentication, unreachable server)
    // without the password.
    throw PgError("08001", FirstLine(PQerrorMessage(connection.get())));
  }
  return connection;
}

// Starts all connections without blocking and drives them with one poll loop, so the total wait is
// about that of the slowest. The first one must succeed, or this throws; any other that fails is
// closed but keeps its place, so a caller must check those before use.
std::vector<PgConnection> PgConnection::OpenTogether(const ConnectionOptions& options, int count) {
  OptionArrays arrays(options);
  std::vector<PgConnection> connections;
  std::vector<PostgresPollingStatusType> state;
  for (int i = 0; i < count; ++i) {
    connections.push_back(
        PgConnection(PQconnectStartParams(arrays.keys.data(), arrays.values.data(), 0)));
    PGconn* conn = connections.back().get();
    if (!conn) throw PgError("53200", "out of memory");
    // libpq asks that a fresh attempt be treated as if its last poll had returned WRITING.
    state.push_back(PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED
                                                     : PGRES_POLLING_WRITING);
  }
  // libpq's connect timeout applies to PQconnectdb only: the same bound here.
  long timeout = 10;
  for (const auto& [key, value] : options) {
    if (key == "connect_timeout") timeout = std::strtol(value.c_str(), nullptr, 10);
  }
  if (const char* env = std::getenv("PGCONNECT_TIMEOUT")) timeout = std::strtol(env, nullptr, 10);
  // A timeout of 1 is raised to 2 seconds, and zero or less becomes one day, which in milliseconds
  // still fits the int that poll takes.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(timeout > 0 ? std::max(timeout, 2L) : 3600L * 24);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int> which;
    for (int i = 0; i < count; ++i) {
      auto& s = state[static_cast<std::size_t>(i)];
      if (s != PGRES_POLLING_READING && s != PGRES_POLLING_WRITING) continue;
      // Asked anew in each round, because libpq may change sockets during an attempt, for example
      // when it moves on to another host.
      int fd = PQsocket(connections[static_cast<std::size_t>(i)].get());
      if (fd < 0) {
        s = PGRES_POLLING_FAILED;
        continue;
      }
      fds.push_back({fd, static_cast<short>(s == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0});
      which.push_back(i);
    }
    if (fds.empty()) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    // After an interrupted poll every `revents` is still 0, so no connection is advanced and the
    // loop starts over with the time left.
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      auto i = static_cast<std::size_t>(which[k]);
      state[i] = PQconnectPoll(connections[i].get());
    }
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    PGconn* conn = connections[i].get();
    Quiet(conn);
    if (state[i] == PGRES_POLLING_OK && PQstatus(conn) == CONNECTION_OK) continue;
    if (i == 0) {
      // A state that is neither OK nor FAILED here was still under way at the deadline.
      std::string message =
          state[i] == PGRES_POLLING_FAILED ? FirstLine(PQerrorMessage(conn)) : "timeout expired";
      throw PgError("08001", message);
    }
    connections[i].Close();
  }
  return connections;
}

// Takes over `raw` and either returns it or throws, keeping the tally in report_ on the way. A
// null result counts as a failure, with its text taken from the connection.
PgResult PgConnection::Check(PGresult* raw) {
  PgResult result(raw);
  ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  switch (status) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
    case PGRES_COPY_IN:
    case PGRES_SINGLE_TUPLE:
      if (report_.failedAt < 0) ++report_.answered;
      return result;
    default:
      break;
  }
  std::string state = Field(raw, PG_DIAG_SQLSTATE);
  // The server's own answer (libpq's texts for a lost connection have none).
  if (!state.empty() && report_.failedAt < 0) {
    // The count of answers before the failure is also the failing statement's index from zero:
    // after two answers, the third statement failed at index 2. Later results leave both numbers
    // alone.
    report_.failedAt = report_.answered;
    report_.failedState = state;
  }
  std::string message = raw ? FirstLine(PQresultErrorMessage(raw)) : LastMessage();
  // A broken connection overrides the server's code, so a shutdown's 57P01 is thrown as 08006,
  // while report_ keeps what the server said. An error without a code on a live connection becomes
  // XX000.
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
  // A text of one statement goes in the pipeline; one that may hold several
  // (a ';') cannot: what is queued goes first, then the text on its own.
  if (Pipelined() && std::strchr(sql, ';') == nullptr) {
    return Exchange({Command::Kind::kQuery, sql, {}, {}, false, {}});
  }
  // The queue needs a statement to travel with, and this one has no effect. If anything queued
  // fails, this throws and the text is not run.
  if (!queue_.empty()) Exchange({Command::Kind::kQuery, "SELECT 1", {}, {}, false, {}});
  // PQexec is refused in pipeline mode, so answers still owed are read and the mode is left first.
  Settle();
  // This way carries no question about writes, so from here on the block can no longer be said to
  // have written nothing.
  if (track_) writesKnown_ = false;
  ++exchanges_;
  report_ = {1, 0, -1, {}, !Broken()};
  return Check(PQexec(conn_.get(), sql));
}

PgResult PgConnection::Exec(const char* sql, PgParams& params, bool textResults) {
  if (!conn_) throw PgError("08003", "no connection");
  if (Pipelined()) {
    // The parameters are moved away here, so a caller that reuses the object must fill it again.
    return Exchange({Command::Kind::kQuery, sql, {}, std::move(params), textResults, {}});
  }
  Settle();
  ++exchanges_;
  report_ = {1, 0, -1, {}, !Broken()};
  return Check(PQexecParams(conn_.get(), sql, params.Count(), params.types(), params.values(),
                            params.lengths(), params.formats(), textResults ? 0 : 1));
}

// Nothing is sent yet: the statement goes out with the next exchange, and a mistake in it shows up
// there. Of `types` only the types count, not the values.
void PgConnection::Prepare(const char* name, const char* sql, const PgParams& types) {
  if (!conn_) throw PgError("08003", "no connection");
  PgParams only = types;
  queue_.push_back({Command::Kind::kPrepare, name, sql, std::move(only), false, {}});
}

PgResult PgConnection::ExecPrepared(const char* name, PgParams& params, bool textResults) {
  if (!conn_) throw PgError("08003", "no connection");
  if (Pipelined()) {
    return Exchange({Command::Kind::kPrepared, name, {}, std::move(params), textResults, {}});
  }
  Settle();
  ++exchanges_;
  report_ = {1, 0, -1, {}, !Broken()};
  return Check(PQexecPrepared(conn_.get(), name, params.Count(), params.values(), params.lengths(),
                              params.formats(), textResults ? 0 : 1));
}

// `then` gets the statement's result once an exchange reads it; it is not called if this statement
// or an earlier one of the exchange failed.
void PgConnection::Queue(std::string sql, std::function<void(const PgResult&)> then) {
  queue_.push_back({Command::Kind::kQuery, std::move(sql), {}, {}, false, std::move(then)});
}

// The statement is stored as the command's `text` and the rows as its `sql`, where CopyExchange
// looks for them.
void PgConnection::QueueCopy(std::string sql, std::string tuples) {
  queue_.push_back({Command::Kind::kCopy, std::move(sql), std::move(tuples), {}, false, {}});
}

// Queues a COPY that may fail on a duplicate key without losing the transaction: the savepoint
// confines the failure, and CopyInstead then hands the same rows to `instead`. `then` runs only if
// the COPY itself succeeded. SAVEPOINT requires an open transaction block.
void PgConnection::QueueCopyOr(std::string sql, std::string tuples,
                               std::function<void(const PgResult&)> then,
                               std::function<void(PgConnection&, std::string)> instead) {
  Queue(std::string("SAVEPOINT ") + kCopySavepoint);
  queue_.push_back({Command::Kind::kCopy,
                    std::move(sql),
                    std::move(tuples),
                    {},
                    false,
                    std::move(then),
                    std::move(instead)});
  Queue(std::string("RELEASE SAVEPOINT ") + kCopySavepoint);
}

void PgConnection::QueueParams(std::string sql, PgParams params) {
  queue_.push_back({Command::Kind::kQuery, std::move(sql), {}, std::move(params), false, {}});
}

// Reads what SendQueued left unanswered and tells whether all of it succeeded. The flag is reset
// first, so the answer covers just the results read by this call.
bool PgConnection::SettledCleanly() {
  settleFailed_ = false;
  Settle();
  return !settleFailed_ && !Broken();
}

void PgConnection::QueuePrepared(std::string name, PgParams params,
                                 std::function<void(const PgResult&)> then) {
  queue_.push_back(
      {Command::Kind::kPrepared, std::move(name), {}, std::move(params), false, std::move(then)});
}

// Starts a new account of writes. While on, Exchange asks with each trip whether the transaction
// has an id; a yes stays in wrote_, and a trip without an answer clears writesKnown_ until the
// next call here.
void PgConnection::TrackWrites(bool on) {
  track_ = on;
  wrote_ = false;
  writesKnown_ = true;
}

bool PgConnection::Send(Command& command) {
  PGconn* conn = conn_.get();
  PgParams& p = command.params;
  switch (command.kind) {
    case Command::Kind::kQuery:
      // This form goes through the extended protocol, which accepts one statement per text.
      return PQsendQueryParams(conn, command.text.c_str(), p.Count(), p.types(), p.values(),
                               p.lengths(), p.formats(), command.textResults ? 0 : 1) == 1;
    case Command::Kind::kPrepare:
      return PQsendPrepare(conn, command.text.c_str(), command.sql.c_str(), p.Count(), p.types()) ==
             1;
    case Command::Kind::kPrepared:
      return PQsendQueryPrepared(conn, command.text.c_str(), p.Count(), p.values(), p.lengths(),
                                 p.formats(), command.textResults ? 0 : 1) == 1;
    case Command::Kind::kCopy:
      return false;  // never in a pipeline (CopyExchange)
  }
  return false;
}

// Sends the queue and returns without reading the answers; Settle, or the next Exchange, reads
// them later. The queue must hold no COPY, which Send refuses.
void PgConnection::SendQueued() {
  if (queue_.empty() || !conn_) return;
  std::vector<Command> commands = std::move(queue_);
  queue_.clear();
  ++exchanges_;
  if (PQpipelineStatus(conn_.get()) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_.get()) != 1) {
    return;
  }
  for (Command& command : commands) {
    if (!Send(command)) break;
    // An empty callback is stored too, as Settle takes one entry per statement and would otherwise
    // hand results to the wrong one.
    owedThen_.push_back(std::move(command.then));
  }
  if (PQpipelineSync(conn_.get()) == 1) ++owed_;
}

// Reads the answers owed by SendQueued and runs their callbacks. A failure is not thrown but kept
// in settleFailed_. Exchange passes false because its own statements are already in the pipeline
// by then; they are not counted in owed_, so reading stops right before their answers.
void PgConnection::Settle(bool leavePipeline) {
  if (!conn_) return;
  // Each statement's results end with a null, each exchange with its Sync's
  // result; two nulls in a row mean nothing more is coming.
  int idle = 0;
  while (owed_ > 0 && !Broken()) {
    PGresult* raw = PQgetResult(conn_.get());
    if (!raw) {
      if (++idle > 1) break;
      continue;
    }
    idle = 0;
    PgResult result(raw);
    ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_PIPELINE_SYNC) {
      --owed_;
      continue;
    }
    std::function<void(const PgResult&)> then;
    if (!owedThen_.empty()) {
      then = std::move(owedThen_.front());
      owedThen_.erase(owedThen_.begin());
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      // Statements skipped after a failure end up here as well, each having used up its callback.
      settleFailed_ = true;
    } else if (then) {
      then(result);
    }
  }
  owed_ = 0;
  owedThen_.clear();
  if (leavePipeline && PQpipelineStatus(conn_.get()) != PQ_PIPELINE_OFF) {
    PQexitPipelineMode(conn_.get());
  }
}

// Tells whether a command can be joined with others into one query text: it must not be a prepare
// or a prepared call and must have no bound parameters. A COPY qualifies.
bool PgConnection::IsText(const Command& command) {
  return command.kind != Command::Kind::kPrepare && command.kind != Command::Kind::kPrepared &&
         command.params.Count() == 0;
}

// Sends everything queued, then `last`, and returns the result of `last`. Without a COPY this is
// one pipeline ended by one Sync, so a failure makes the server skip the rest. libpq allows no
// COPY in a pipeline, so a queue with one is split, and the function calls itself for the parts.
PgResult PgConnection::Exchange(Command last) {
  auto copy = std::find_if(queue_.begin(), queue_.end(),
                           [](const Command& c) { return c.kind == Command::Kind::kCopy; });
  if (copy != queue_.end()) {
    const auto at = static_cast<std::size_t>(copy - queue_.begin());
    // What cannot be part of a query text before the COPY goes first, in a
    // pipeline of its own.
    std::size_t lastBound = at;
    for (std::size_t i = 0; i < at; ++i) {
      // Ends as the last command before the COPY that cannot be text; `at` itself means there is
      // none.
      if (!IsText(queue_[i])) lastBound = i;
    }
    if (lastBound != at) {
      std::vector<Command> rest(std::make_move_iterator(queue_.begin() + lastBound + 1),
                                std::make_move_iterator(queue_.end()));
      Command head = std::move(queue_[lastBound]);
      queue_.resize(lastBound);
      // For a prepared call, a text, a COPY and a text, the call goes out alone and the other
      // three return to the queue. If this throws, `rest` is dropped with it, so nothing after a
      // failed part is sent.
      Exchange(std::move(head));
      queue_ = std::move(rest);
      return Exchange(std::move(last));
    }
    // After the COPY, texts go in its query; from the first that is not
    // one, the rest comes after.
    std::size_t end = at + 1;
    while (end < queue_.size() && IsText(queue_[end])) ++end;
    if (end < queue_.size() || !IsText(last)) {
      std::vector<Command> rest(std::make_move_iterator(queue_.begin() + end),
                                std::make_move_iterator(queue_.end()));
      queue_.resize(end);
      std::vector<Command> part = std::move(queue_);
      queue_.clear();
      // npos says that no result of this part is wanted; `last` comes with a later one.
      CopyExchange(std::move(part), std::string::npos);
      queue_ = std::move(rest);
      return Exchange(std::move(last));
    }
    std::vector<Command> commands = std::move(queue_);
    queue_.clear();
    commands.push_back(std::move(last));
    const std::size_t awaited = commands.size() - 1;
    return CopyExchange(std::move(commands), awaited);
  }
  std::vector<Command> commands = std::move(queue_);
  queue_.clear();
  commands.push_back(std::move(last));
  const std::size_t awaited = commands.size() - 1;
  bool asks = track_;
  if (asks) {
    // The server assigns a transaction its id when it first writes, so a null here means nothing
    // was written so far. Placed last, the question sees the effect of all statements before it.
    commands.push_back({Command::Kind::kQuery,
                        "SELECT pg_catalog.pg_current_xact_id_if_assigned() IS NOT NULL",
                        {},
                        {},
                        false,
                        {}});
  }
  ++exchanges_;
  // The question about writes is left out of the number of statements expected.
  report_ = {static_cast<int>(awaited + 1), 0, -1, {}, !Broken()};
  if (Broken()) throw PgError("08006", LastMessage());
  if (PQpipelineStatus(conn_.get()) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_.get()) != 1) {
    throw PgError("08006", LastMessage());
  }
  std::size_t sent = 0;
  for (Command& command : commands) {
    if (!Send(command)) break;
    ++sent;
  }
  bool synced = PQpipelineSync(conn_.get()) == 1;
  // What an unawaited exchange left comes first; it is sent already, so
  // its answer costs no round trip of its own.
  Settle(false);
  // From here one round of the loop reads one statement's answer, in the order sent. The first
  // failure is kept and thrown only after the Sync was read; leaving earlier would leave unread
  // answers to be taken for those of the next statement.
  PgResult result;
  std::optional<PgError> failure;
  bool answeredAsk = false;
  for (std::size_t i = 0; i < sent && !Broken(); ++i) {
    PgResult got;
    // A statement's results end with a null; the last one stands (no COPY
    // comes here).
    while (PGresult* raw = PQgetResult(conn_.get())) got = PgResult(raw);
    if (!got) {
      if (Broken()) break;
      continue;
    }
    ExecStatusType status = PQresultStatus(got.get());
    // The server skipped this statement because an earlier one failed; that one holds the error.
    if (status == PGRES_PIPELINE_ABORTED) continue;
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
        status == PGRES_NONFATAL_ERROR) {
      if (!failure) {
        if (i > awaited) {
          // The question about writes failed alone: no answer to it.
          continue;
        }
        try {
          // Called for its throw: Check builds the error and notes the failure in report_.
          Check(got.release());
        } catch (PgError& error) {
          failure = std::move(error);
        }
      }
      continue;
    }
    if (i <= awaited && !failure) report_.answered = static_cast<int>(i) + 1;
    if (i < awaited) {
      // Runs while later answers are still unread, so a callback must not send anything on this
      // connection.
      if (commands[i].then && !failure) commands[i].then(got);
    } else if (i == awaited) {
      result = std::move(got);
    } else if (asks && !failure) {
      answeredAsk = true;
      // The result is binary, where a boolean is one byte that Int reads as 0 or 1.
      if (got.Rows() == 1 && !got.Null(0, 0) && got.Int(0, 0) != 0) wrote_ = true;
    }
  }
  // The Sync's own result, then the connection is idle again.
  if (synced && !Broken()) {
    while (PGresult* raw = PQgetResult(conn_.get())) {
      bool sync = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
      PQclear(raw);
      if (sync) break;
    }
    // libpq leaves pipeline mode only when no results are pending, hence the reading up to the
    // Sync before.
    PQexitPipelineMode(conn_.get());
  }
  if (asks && !answeredAsk) writesKnown_ = false;
  if (Broken()) {
    // What the server reported before the connection broke says more than the loss itself and is
    // thrown in its place.
    if (failure) throw std::move(*failure);
    throw PgError("08006", LastMessage().empty() ? "the connection was lost" : LastMessage());
  }
  if (failure) throw std::move(*failure);
  // Looked at last, so that a failure the server did report wins over incomplete sending.
  if (sent < commands.size() || !synced) throw PgError("08006", LastMessage());
  return result;
}

// Runs all commands as one query text, the form in which a COPY can share a round trip with other
// statements. Results come back as text, unlike the binary ones a pipeline gives by default.
// `awaited` is the index of the result to return, or npos for none.
PgResult PgConnection::CopyExchange(std::vector<Command> commands, std::size_t awaited) {
  Settle();  // a query text needs the pipeline left
  const bool asks = track_ && awaited != std::string::npos;
  std::string text;
  for (const Command& command : commands) text += command.text + ";\n";
  if (asks) text += "SELECT pg_catalog.pg_current_xact_id_if_assigned() IS NOT NULL";
  ++exchanges_;
  report_ = {static_cast<int>(awaited == std::string::npos ? commands.size() : awaited + 1),
             0,
             -1,
             {},
             !Broken()};
  if (Broken() || PQsendQuery(conn_.get(), text.c_str()) != 1) {
    throw PgError("08006", LastMessage());
  }
  PgResult result;
  std::optional<PgError> failure;
  std::size_t failedAt = std::string::npos;
  bool answeredAsk = false;
  std::size_t i = 0;
  // One result per statement; the COPY's start asks for its rows first.
  while (PGresult* raw = PQgetResult(conn_.get())) {
    ExecStatusType status = PQresultStatus(raw);
    // A COPY answers twice: first it asks for rows, then it reports its end. `i` is not advanced
    // here, so the second answer still belongs to the same command.
    if (status == PGRES_COPY_IN) {
      PQclear(raw);
      std::string_view tuples =
          i < commands.size() ? std::string_view(commands[i].sql) : std::string_view();
      bool sent = true;
      for (std::size_t offset = 0; offset < tuples.size() && sent; offset += kCopyChunk) {
        // 600000 bytes go as two pieces of 262144 and one of 75712.
        std::size_t length = std::min(kCopyChunk, tuples.size() - offset);
        sent = PQputCopyData(conn_.get(), tuples.data() + offset, static_cast<int>(length)) == 1;
      }
      // An error text makes the server fail the COPY, so a partly sent stream is not stored.
      PQputCopyEnd(conn_.get(), sent ? nullptr : "the client could not send the rows");
      continue;
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      if (!failure) {
        // The server stops at the first failing statement of a query text, so `i` still names the
        // one that failed.
        failedAt = i;
        try {
          Check(raw);
        } catch (PgError& error) {
          failure = std::move(error);
        }
      } else {
        PQclear(raw);
      }
      if (Broken()) break;
      continue;
    }
    PgResult got(raw);
    if (i < commands.size()) {
      if (!failure && (awaited == std::string::npos || i <= awaited)) {
        report_.answered = static_cast<int>(i) + 1;
      }
      if (i == awaited) {
        result = std::move(got);
      } else if (commands[i].then && !failure) {
        commands[i].then(got);
      }
    } else if (asks && !failure) {
      answeredAsk = true;
      // The same question as in Exchange, but a text result spells true as "t".
      if (got.Rows() == 1 && got.Text(0, 0) == "t") wrote_ = true;
    }
    ++i;
    if (Broken()) break;
  }
  if (track_ && !answeredAsk) writesKnown_ = false;
  // 23505 is a unique violation. Only a COPY queued with a replacement is recovered; every other
  // failure is thrown.
  if (failure && !Broken() && failure->sqlstate() == "23505" && failedAt < commands.size() &&
      commands[failedAt].instead) {
    return CopyInstead(std::move(commands), failedAt, awaited);
  }
  if (failure) throw std::move(*failure);
  if (Broken()) throw PgError("08006", LastMessage());
  return result;
}

// Replaces a failed COPY and finishes the trip. With savepoint, COPY, release and SELECT, a
// failure at index 1 leaves this order: rollback to the savepoint, whatever `instead` queues,
// release, then SELECT as the awaited statement.
PgResult PgConnection::CopyInstead(std::vector<Command> commands, std::size_t failed,
                                   std::size_t awaited) {
  // What the server skipped after the COPY comes after its replacement:
  // the savepoint's release first, the awaited statement last.
  std::vector<Command> later = std::move(queue_);
  queue_.clear();
  // Makes the failed transaction usable again but keeps the savepoint, so the release that follows
  // still finds it.
  Queue(std::string("ROLLBACK TO SAVEPOINT ") + kCopySavepoint);
  Command copy = std::move(commands[failed]);
  // Gets the rows exactly as they were meant for the COPY, before any later command is queued.
  copy.instead(*this, std::move(copy.sql));
  for (std::size_t i = failed + 1; i < commands.size(); ++i)
    queue_.push_back(std::move(commands[i]));
  Command last = std::move(queue_.back());
  queue_.pop_back();
  PgResult result = Exchange(std::move(last));
  queue_ = std::move(later);
  if (awaited == std::string::npos) return {};
  return result;
}

// Returns the channel and payload of each notification, or nothing after the timeout. It may also
// return nothing earlier, when a signal interrupts the poll or other data arrives.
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
  // Notifications may have arrived with an earlier statement's answer. They sit in libpq's buffer
  // and do not make the socket readable, so polling first could sleep past them.
  take();
  if (!out.empty()) return out;
  pollfd fd{PQsocket(conn_.get()), POLLIN, 0};
  if (fd.fd < 0) throw PgError("08006", LastMessage());
  int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) throw PgError("08006", "poll failed");
  if (ready > 0) {
    // A closed connection also makes the socket readable; it is noticed here.
    if (PQconsumeInput(conn_.get()) != 1 || Broken()) throw PgError("08006", LastMessage());
    take();
  }
  return out;
}

CopyWriter::CopyWriter() { Reset(); }

void CopyWriter::Reset() {
  // The length is given because the signature ends in a zero byte that belongs to it. With the two
  // words after it, the header is 19 bytes.
  data_.assign("PGCOPY\n\377\r\n\0", 11);
  PutBigEndian32(data_, 0);  // flags
  PutBigEndian32(data_, 0);  // header extension
  tuples_ = 0;
}

// Exactly `fields` fields must follow before the next tuple, or the server misreads the stream.
void CopyWriter::BeginTuple(std::uint16_t fields) {
  data_.push_back(static_cast<char>(fields >> 8));
  data_.push_back(static_cast<char>(fields));
  ++tuples_;
}

// A field count of -1 ends the stream, so this is called once per stream and Reset comes before
// new tuples. The view points into the writer and ends with its next change.
std::string_view CopyWriter::Finish() {
  data_.push_back('\xff');
  data_.push_back('\xff');
  return data_;
}

// Hands over the finished stream without copying it and leaves the writer with a fresh header,
// ready for the next one.
std::string CopyWriter::Take() {
  Finish();
  std::string stream = std::move(data_);
  data_ = std::string();
  Reset();
  return stream;
}

// Array types have numbers of their own in the server's catalog. An element type not listed gives
// 0, which a caller must not take for an array type.
Oid ArrayTypeOf(Oid element) {
  switch (element) {
    case oid::kBool:
      return 1000;
    case oid::kBytea:
      return 1001;
    case oid::kInt4:
      return oid::kInt4Array;
    case oid::kInt8:
      return oid::kInt8Array;
    case oid::kText:
      return oid::kTextArray;
    case oid::kVarchar:
      return 1015;
    case oid::kFloat8:
      return oid::kFloat8Array;
    case oid::kTimestamp:
      return 1115;
    case oid::kTimestamptz:
      return oid::kTimestamptzArray;
    default:
      return 0;
  }
}

void BinaryFields::Null() {
  // A length of -1 with no bytes after it is a null. The flag is for ArrayWriter, whose header
  // must say whether nulls occur.
  PutBigEndian32(data_, 0xffffffffu);
  nulls_ = true;
  ++count_;
}
// Each fixed-width field is written into the buffer at once.
void BinaryFields::Int4(std::int32_t value) {
  // Four bytes for the length, then four for the value.
  char bytes[8];
  PutBig32(PutBig32(bytes, 4), static_cast<std::uint32_t>(value));
  data_.append(bytes, sizeof bytes);
  ++count_;
}
void BinaryFields::Int8(std::int64_t value) {
  char bytes[12];
  PutBig64(PutBig32(bytes, 8), static_cast<std::uint64_t>(value));
  data_.append(bytes, sizeof bytes);
  ++count_;
}
// A double has the same layout as an int8 with its bits, so Int8 writes it and also counts the
// field.
void BinaryFields::Float8(double value) {
  Int8(static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(value)));
}
void BinaryFields::Bool(bool value) {
  PutBigEndian32(data_, 1);
  data_.push_back(value ? 1 : 0);
  ++count_;
}
void BinaryFields::Timestamptz(std::int64_t pgMicros) { Int8(pgMicros); }
// An empty value is written with length 0 and so stays distinct from a null.
void BinaryFields::Bytes(std::string_view bytes) {
  PutBigEndian32(data_, static_cast<std::uint32_t>(bytes.size()));
  data_.append(bytes);
  ++count_;
}

// Puts the header in front of the collected fields, since count and null flag are known only now,
// and empties the writer. `element` must fit the fields written. An Int4 and a null give 20 + 8 +
// 4 = 32 bytes with count 2 and the flag set.
std::string ArrayWriter::Take(Oid element) {
  std::string out;
  out.reserve(20 + data_.size());
  PutBigEndian32(out, 1);  // dimensions
  PutBigEndian32(out, nulls_ ? 1 : 0);
  PutBigEndian32(out, element);
  PutBigEndian32(out, static_cast<std::uint32_t>(count_));
  PutBigEndian32(out, 1);  // lower bound
  out.append(data_);
  data_.clear();
  count_ = 0;
  nulls_ = false;
  return out;
}

// Doubles inner quotes, so a"b becomes "a""b". A quoted name keeps its case, which the server
// would otherwise fold to lower case.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Doubles inner quotes, so it's becomes 'it''s'. Backslashes are copied unchanged, which relies on
// the server's standard_conforming_strings being on.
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
