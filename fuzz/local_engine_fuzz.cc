// The local engine behind the library: SQL, parameter texts, table, column
// and procedure names, event names, user names and passwords, and values of
// every column type, all from the fuzz input, through ORVELNet as a host
// sends them.
//
// Setting: one temporary folder (the working directory, so that a statement
// that makes a file makes it there), one database made by the admin API with
// a reader, a writer and an admin, copied afresh from a pristine file every
// 200 inputs or when it grew past 1 MB; a session per role stays open
// between resets. SQLite's heap is capped (sqlite3_hard_heap_limit64), so a
// statement that asks for too much memory meets the engine's out-of-memory
// path instead of the fuzzer's limit.
//
// What the input may not do: statements whose cost grows without bound with
// a short text (common table expressions, joins, several FROMs, a list of
// tables) are refused by the target, and the admin sends no PRAGMA and
// nothing that names NOTES (an admin may damage its own database on purpose;
// that is no fault of the engine).
//
// Checks: nothing crashes, leaks or trips a sanitizer; nothing but the table
// model's refusal of a duplicate column name leaves a call; the database
// passes PRAGMA integrity_check at every reset; wrong passwords open no
// session; no error text ever holds a password; and a row written through
// WriteArch (either form) reads back with the same values.

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"
#include "tests/support/temp_database.h"

namespace {

namespace fs = std::filesystem;
using ORVELNetLib::ByteArray;
using ORVELNetLib::CellType;
using ORVELNetLib::CellValue;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using ORVELNetLib::ORVELNet;

constexpr int kResetEvery = 200;
constexpr std::uintmax_t kMaxDatabaseBytes = 1 << 20;

struct User {
  const char16_t* name;
  const char16_t* password;
  std::string_view passwordBytes;
};
constexpr std::array<User, 3> kUsers = {{{u"reader", u"reader-Secret-1", "reader-Secret-1"},
                                         {u"writer", u"writer-Secret-2", "writer-Secret-2"},
                                         {u"admin", u"admin-Secret-3", "admin-Secret-3"}}};
constexpr int kAdmin = 2;

// ---- Texts from the input ----------------------------------------------------

// The characters that quoting, parameter texts and code pages trip over.
constexpr char16_t kSpecial[] = {u'\'',   u'"',     u';',      u'\r',  u'\n',  u'=',  u'\0', u' ',
                                 u'-',    u'*',     u'`',      u'[',   u']',   u'\\', u'%',  u'_',
                                 u'(',    u')',     u',',      u':',   u'@',   u'$',  u'?',  u'.',
                                 u'\xe4', u'\x416', u'\x20ac', 0xd800, 0xdc00, 0xfffd};

// Mostly ASCII; a byte from 0x80 to 0x9f is one of kSpecial, a byte above
// starts a code unit of its own with the next byte.
std::u16string ConsumeText(FuzzedDataProvider& input, std::size_t maxBytes) {
  const std::string raw = input.ConsumeRandomLengthString(maxBytes);
  std::u16string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte < 0x80) {
      text.push_back(byte);
    } else if (byte < 0xa0) {
      text.push_back(kSpecial[(byte - 0x80) % std::size(kSpecial)]);
    } else if (i + 1 < raw.size()) {
      text.push_back(static_cast<char16_t>((byte << 8) | static_cast<unsigned char>(raw[++i])));
    }
  }
  return text;
}

// One of the names the database knows, or any text.
std::u16string ConsumeName(FuzzedDataProvider& input,
                           std::initializer_list<const char16_t*> known) {
  const std::uint8_t pick = input.ConsumeIntegral<std::uint8_t>();
  if (pick < 128) {
    const std::size_t index = pick % known.size();
    return known.begin()[index];
  }
  return ConsumeText(input, 40);
}

std::string Upper(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(std::toupper(c)) : '?');
  return out;
}

// Statements whose cost a short text cannot blow up.
bool Bounded(std::u16string_view sql, bool admin) {
  const std::string upper = Upper(sql);
  for (const char* word : {"WITH", "JOIN", "RECURSIVE"}) {
    if (upper.find(word) != std::string::npos) return false;
  }
  // An admin may damage its own database on purpose, and the round trip
  // needs NOTES as made.
  if (admin &&
      (upper.find("PRAGMA") != std::string::npos || upper.find("NOTES") != std::string::npos)) {
    return false;
  }
  const std::size_t from = upper.find("FROM");
  if (from == std::string::npos) return true;
  return upper.find("FROM", from + 4) == std::string::npos &&
         upper.find(',', from) == std::string::npos;
}

// ---- The engine ---------------------------------------------------------------

// Looks for passwords in every error text the engine reports, and keeps the
// last block end.
class EngineReports : public orvel_base::Listener {
 public:
  void OnBlockEnd(std::uint64_t objid, bool isCommit) override {
    std::lock_guard lock(mutex_);
    lastBlockEnd_ = {objid, isCommit};
  }
  std::optional<std::pair<std::uint64_t, bool>> TakeBlockEnd() {
    std::lock_guard lock(mutex_);
    return std::exchange(lastBlockEnd_, std::nullopt);
  }
  // The code of the last error reported since the last call.
  std::optional<std::int32_t> TakeErrorCode() {
    std::lock_guard lock(mutex_);
    return std::exchange(lastErrorCode_, std::nullopt);
  }
  void OnError(std::uint64_t, std::int32_t code, const std::u16string& text) override {
    {
      std::lock_guard lock(mutex_);
      lastErrorCode_ = code;
    }
    const std::string bytes = ORVELNetLib::ToAnsi(text);
    for (const User& user : kUsers) {
      // An error may quote what the host sent (a statement, a name); only a
      // password the host did not send in that input is a leak.
      if (!sentPassword_[&user - kUsers.data()]) {
        FUZZ_CHECK(bytes.find(user.passwordBytes) == std::string::npos);
      }
    }
  }

  // Notes which passwords the input itself holds.
  void NoteInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < kUsers.size(); ++i) {
      sentPassword_[i] = input.find(kUsers[i].passwordBytes) != std::string_view::npos;
    }
  }

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::uint64_t, bool>> lastBlockEnd_;
  std::optional<std::int32_t> lastErrorCode_;
  std::array<bool, kUsers.size()> sentPassword_ = {};
};

std::string IntegrityOf(const fs::path& file) {
  const zelmde_engine::Connection db =
      zelmde_engine::OpenConnection(file.string(), SQLITE_OPEN_READONLY);
  const zelmde_engine::Statement statement =
      zelmde_engine::Prepare(db.get(), "PRAGMA integrity_check");
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return "no answer";
  return zelmde_engine::ColumnText(statement.get(), 0);
}

void ExecDirect(const fs::path& file, const char* sql) {
  const zelmde_engine::Connection db =
      zelmde_engine::OpenConnection(file.string(), SQLITE_OPEN_READWRITE);
  zelmde_engine::Exec(db.get(), sql);
}

class Engine {
 public:
  Engine() {
    setenv("ZELMDE_LOCAL_PWHASH", "min", 1);
    sqlite3_hard_heap_limit64(std::int64_t{256} << 20);
    database_.emplace(
        test_support::TempDatabase::Passwords{std::string(kUsers[kAdmin].passwordBytes),
                                              std::string(kUsers[1].passwordBytes),
                                              std::string(kUsers[0].passwordBytes)},
        "orvelnet-fuzz");
    fs::current_path(database_->Folder());
    pristine_ = database_->File();
    work_ = database_->Folder() / "work.db";
    zelmde_engine::CreateArchiveTable(pristine_, "ARCH2");
    for (int id = 0; id < 4; ++id) {
      zelmde_engine::PutCalcText(pristine_, id, "x" + std::to_string(id) + " = a + b");
    }
    ExecDirect(pristine_,
               "CREATE TABLE NOTES (K INTEGER, B BOOLEAN, Y TINYINT, I INT, F FLOAT, D DOUBLE,"
               " T DATETIME, S TEXT, X BLOB)");
    zelmde_engine::DefineProcedure(pristine_, "PUT_NOTE",
                                   "INSERT INTO NOTES (K, B, Y, I, F, D, T, S, X)"
                                   " VALUES (:K, :B, :Y, :I, :F, :D, :T, :S, :X)");
    zelmde_engine::DefineProcedure(pristine_, "GET_NOTE", "SELECT * FROM NOTES WHERE K = :K");
    reports_ = std::make_shared<EngineReports>();
    subscription_ = orvel_base::Listen(reports_);
    Reset();
  }

  ~Engine() {
    // What the run reached, beside libFuzzer's own figures.
    std::fprintf(stderr,
                 "local_engine_fuzz: sql %d (refused as unbounded %d), read_arch %d,"
                 " read_arch_range %d, write %d, round trips %d, calc %d, events %d,"
                 " logins %d, resets %d\n",
                 counts[0], counts[8], counts[1], counts[2], counts[3], counts[4], counts[5],
                 counts[6], counts[7], resets_);
    for (auto& client : clients_) {
      if (client) client->CloseSession();
      client.reset();
    }
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ORVELNet& Client(int role) { return *clients_[static_cast<std::size_t>(role)]; }
  const fs::path& Database() const { return work_; }

  // Every kResetEvery inputs, or when the database grew, a fresh copy.
  void Tick() {
    std::error_code ignored;
    const std::uintmax_t bytes =
        fs::file_size(work_, ignored) + fs::file_size(fs::path(work_.string() + "-wal"), ignored);
    if (++runs_ % kResetEvery == 0 || bytes > kMaxDatabaseBytes) Reset();
  }

  std::int32_t NextKey() { return ++key_; }
  // Runs of each operation; [8]: statements refused as unbounded.
  std::array<int, 9> counts = {};
  EngineReports& Reports() { return *reports_; }

 private:
  void Reset() {
    ++resets_;
    for (auto& client : clients_) {
      if (client) client->CloseSession();
      client.reset();
    }
    if (fs::exists(work_)) FUZZ_CHECK(IntegrityOf(work_) == "ok");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work_.string() + suffix);
    fs::copy_file(pristine_, work_);
    for (std::size_t role = 0; role < clients_.size(); ++role) {
      clients_[role] = std::make_unique<ORVELNet>(8);
      ORVELNet& client = *clients_[role];
      client.Host = work_.u16string();
      client.UserName = kUsers[role].name;
      client.UserPass = kUsers[role].password;
      FUZZ_CHECK(client.CreateSession());
    }
  }

  // The folder and the pristine database, removed last.
  std::optional<test_support::TempDatabase> database_;
  fs::path pristine_, work_;
  std::array<std::unique_ptr<ORVELNet>, 3> clients_;
  std::shared_ptr<EngineReports> reports_;
  orvel_base::Subscription subscription_;
  int runs_ = 0;
  int resets_ = 0;
  std::int32_t key_ = 0;
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// ---- Operations -----------------------------------------------------------------

template <typename Call>
void Tolerating(Call&& call) {
  try {
    call();
  } catch (const ORVELNetLib::DuplicateNameException&) {
    // The answer named two columns alike: the table model refuses it.
  }
}

constexpr std::u16string_view kTypeNames[] = {
    u"System.Boolean", u"System.Byte",   u"System.Int16",  u"System.Int32",   u"System.Single",
    u"System.Double",  u"System.String", u"System.Byte[]", u"System.DateTime"};

DateTime ConsumeDateTime(FuzzedDataProvider& input) {
  return DateTime(
      input.ConsumeIntegralInRange<std::int64_t>(DateTime::kMinTicks, DateTime::kMaxTicks));
}

// A cell of `type`, or (sometimes) null.
void SetCell(FuzzedDataProvider& input, ORVELNetLib::DataRow& row, int column, CellType type) {
  if (input.ConsumeIntegral<std::uint8_t>() < 16) return;
  switch (type) {
    case CellType::Boolean:
      row.Set(column, input.ConsumeBool());
      break;
    case CellType::Byte:
      row.Set(column, input.ConsumeIntegral<std::uint8_t>());
      break;
    case CellType::Int16:
      row.Set(column, input.ConsumeIntegral<std::int16_t>());
      break;
    case CellType::Int32:
      row.Set(column, input.ConsumeIntegral<std::int32_t>());
      break;
    case CellType::Single:
      row.Set(column, input.ConsumeFloatingPoint<float>());
      break;
    case CellType::Double:
      row.Set(column, input.ConsumeFloatingPoint<double>());
      break;
    case CellType::String:
      row.Set(column, ConsumeText(input, 60));
      break;
    case CellType::ByteArray:
      row.Set(column, input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 60)));
      break;
    case CellType::DateTime:
      row.Set(column, ConsumeDateTime(input));
      break;
  }
}

// Any table, with names the database knows or does not.
void WriteAnything(FuzzedDataProvider& input, ORVELNet& client) {
  DataTable table(ConsumeName(input, {u"ARCH", u"ARCH2", u"NOTES", u"T_CALC", u"ZELMDE_USERS"}));
  const int columns = input.ConsumeIntegralInRange(0, 6);
  for (int c = 0; c < columns; ++c) {
    std::u16string name = ConsumeName(
        input, {u"ID", u"DT", u"VAL", u"STATE", u"K", u"S", u"X", u"NAME", u"ROLE", u"PWHASH"});
    if (table.Columns().Contains(name)) continue;
    const auto type =
        kTypeNames[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypeNames) - 1)];
    table.Columns().Add(std::move(name), type);
  }
  const int rows = input.ConsumeIntegralInRange(0, 5);
  for (int r = 0; r < rows; ++r) {
    ORVELNetLib::DataRow row = table.NewRow();
    for (int c = 0; c < table.Columns().Count(); ++c) {
      SetCell(input, row, c, table.Columns()[c].Type());
    }
  }
  const bool proc = input.ConsumeBool();
  const std::u16string typewrite =
      ConsumeName(input, {u"WRITE_ARCH", u"PUT_NOTE", u"GET_NOTE", u"READ_ARCH"});
  client.WriteArch(table, proc, typewrite);
}

// One NOTES row of fuzzed values, written as a new row or through PUT_NOTE,
// then read back: every value as written (date-times in whole seconds,
// texts as the code page gives them back, empty texts and byte strings as
// null, as any length-0 value reads). A text with a NUL inside is refused
// by the library: nothing is sent and the host is told.
void RoundTrip(FuzzedDataProvider& input, Engine& engine) {
  ORVELNet& writer = engine.Client(1);
  const std::int32_t key = engine.NextKey();
  // Other inputs may write NOTES rows with any K; this key is ours alone.
  const std::u16string where =
      u" FROM NOTES WHERE K = " + ORVELNetLib::FromAnsi(std::to_string(key).c_str());
  writer.SQLQuery(u"DELETE" + where, u"NOTES");
  DataTable table(u"NOTES");
  const std::pair<const char16_t*, CellType> columns[] = {
      {u"K", CellType::Int32},    {u"B", CellType::Boolean}, {u"Y", CellType::Byte},
      {u"I", CellType::Int32},    {u"F", CellType::Single},  {u"D", CellType::Double},
      {u"T", CellType::DateTime}, {u"S", CellType::String},  {u"X", CellType::ByteArray}};
  for (const auto& [name, type] : columns) table.Columns().Add(name, type);
  ORVELNetLib::DataRow row = table.NewRow();
  row.Set(0, key);
  row.Set(1, input.ConsumeBool());
  row.Set(2, input.ConsumeIntegral<std::uint8_t>());
  row.Set(3, input.ConsumeIntegral<std::int32_t>());
  float single = input.ConsumeFloatingPoint<float>();
  double dbl = input.ConsumeFloatingPoint<double>();
  // SQLite cannot store NaN, so the engine refuses the block; this round
  // trip is about values that commit.
  if (std::isnan(single)) single = 0;
  if (std::isnan(dbl)) dbl = 0;
  row.Set(4, single);
  row.Set(5, dbl);
  // Within the 32-bit Unix seconds that a DATETIME column delivers.
  const std::int64_t seconds = input.ConsumeIntegral<std::int32_t>();
  const DateTime when = writer.UnixTimeToDateTime(seconds);
  row.Set(6, when);
  const std::u16string text = ConsumeText(input, 60);
  row.Set(7, text);
  const ByteArray bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 60));
  row.Set(8, bytes);
  engine.Reports().TakeBlockEnd();
  engine.Reports().TakeErrorCode();
  if (input.ConsumeBool()) {
    writer.WriteArch(table, false, u"");
  } else {
    writer.WriteArch(table, true, u"PUT_NOTE");
  }
  const auto blockEnd = engine.Reports().TakeBlockEnd();
  if (text.find(u'\0') != std::u16string::npos) {
    FUZZ_CHECK(!blockEnd);
    FUZZ_CHECK(engine.Reports().TakeErrorCode() == ORVELNet::kErrTextHoldsNul);
    return;
  }
  FUZZ_CHECK(blockEnd && blockEnd->first == writer.ObjId && blockEnd->second);

  const DataTable back = writer.SQLQuery(u"SELECT B, Y, I, F, D, T, S, X" + where, u"NOTES");
  FUZZ_CHECK(back.Rows().Count() == 1);
  FUZZ_CHECK(back.Columns().Count() == 8);
  const ORVELNetLib::DataRow got = back.Rows()[0];
  FUZZ_CHECK(got.Value(0) == row.Value(1));
  FUZZ_CHECK(got.Value(1) == row.Value(2));
  FUZZ_CHECK(got.Value(2) == row.Value(3));
  FUZZ_CHECK(got.Value(3) == row.Value(4));
  FUZZ_CHECK(got.Value(4) == row.Value(5));
  FUZZ_CHECK(got.Value(5) == CellValue(when));
  const std::string ansi = ORVELNetLib::ToAnsi(text);
  const std::u16string expectedText = ORVELNetLib::FromAnsi(ansi.c_str());
  FUZZ_CHECK(got.Value(6) == (expectedText.empty() ? CellValue() : CellValue(expectedText)));
  FUZZ_CHECK(got.Value(7) == (bytes.empty() ? CellValue() : CellValue(bytes)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Engine& engine = TheEngine();
  engine.Tick();
  engine.Reports().NoteInput(data, size);
  FuzzedDataProvider input(data, size);
  const int role = input.ConsumeIntegralInRange(0, 2);
  ORVELNet& client = engine.Client(role);
  const int operation = input.ConsumeIntegralInRange(0, 7);
  ++engine.counts[static_cast<std::size_t>(operation)];
  switch (operation) {
    case 0: {
      const std::u16string sql = ConsumeText(input, 300);
      if (!Bounded(sql, role == kAdmin)) {
        ++engine.counts[8];
        return -1;
      }
      const std::u16string name = ConsumeText(input, 20);
      Tolerating([&] { client.SQLQuery(sql, name); });
      break;
    }
    case 1: {
      std::vector<std::int32_t> ids(input.ConsumeIntegralInRange<std::size_t>(0, 8));
      for (std::int32_t& id : ids) id = input.ConsumeIntegralInRange(-2, 40);
      const std::int64_t dt = input.ConsumeIntegral<std::int64_t>();
      const std::u16string table = ConsumeName(input, {u"ARCH", u"ARCH2", u"NOTES"});
      Tolerating([&] { client.ProcQuery(ids, dt, table); });
      break;
    }
    case 2: {
      const std::int32_t id = input.ConsumeIntegralInRange(-2, 40);
      const DateTime begin = ConsumeDateTime(input);
      const DateTime end = ConsumeDateTime(input);
      const std::u16string table = ConsumeName(input, {u"ARCH", u"ARCH2", u"NOTES"});
      const std::int32_t lim = input.ConsumeIntegral<std::int32_t>();
      Tolerating([&] { client.ProcQueryPeriod(id, begin, end, table, lim); });
      break;
    }
    case 3:
      WriteAnything(input, client);
      break;
    case 4:
      RoundTrip(input, engine);
      break;
    case 5:
      client.CreateData(input.ConsumeIntegral<std::int32_t>());
      break;
    case 6: {
      const std::u16string event = ConsumeName(input, {u"ARCH", u"ARCH2", u""});
      client.EventConn(event, ConsumeText(input, 40));
      break;
    }
    case 7: {
      // Any user name and password: a session opens only for a known pair.
      ORVELNet guest(8);
      guest.Host = engine.Database().u16string();
      guest.UserName = ConsumeName(input, {u"reader", u"writer", u"admin"});
      guest.UserPass = ConsumeText(input, 30);
      // What reaches the engine is the ANSI copy, up to its first NUL.
      const auto sent = [](const std::u16string& text) {
        const std::string bytes = ORVELNetLib::ToAnsi(text);
        return bytes.substr(0, bytes.find('\0'));
      };
      bool known = false;
      for (const User& user : kUsers) {
        known = known || (sent(*guest.UserName) == ORVELNetLib::ToAnsi(user.name) &&
                          sent(*guest.UserPass) == user.passwordBytes);
      }
      // (A known pair may fail too: an admin's statement may have changed
      // the users.)
      if (guest.CreateSession()) FUZZ_CHECK(known);
      guest.CloseSession();
      break;
    }
  }
  return 0;
}
