// orvel demo: a tour of every operation of the library on a fresh database.
//
// It creates a database in a temporary folder with a generated admin password
// (never shown), or with --host and --port a fresh database on a PostgreSQL
// server whose admin is the login (dropped with its roles at the end), fills a day of minute values
// for five parameters and a few calculation texts, then runs SQL, both archive reads, a write read
// back, a calculation text, and an event received while a value is written. The tour is a table of
// named steps over one small context; every step checks what it got, and the exit status is 0 only
// if every check held.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <variant>

#include "port/thread_annotations.h"
#include "stand-ins/zelmde-engine/core/admin.h"
#include "tools/orvel/administration.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/event_fields.h"
#include "tools/orvel/time_text.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::CellValue;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;

constexpr std::int32_t kFirstId = 101;
constexpr int kParameters = 5;
constexpr int kMinutesPerDay = 1440;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr auto kEventWait = std::chrono::seconds(10);
// Every client object initialises the engine with its session limit; the
// demo's objects all ask for the same, above the sessions it holds at once.
constexpr std::int32_t kDemoSessionLimit = 4;
const DateTime::Parts kDay{2024, 3, 1, 0, 0, 0, 0};  // the demo's day, local time

const char* const kCalcTexts[] = {
    "P101 + P102",
    "AVG(P103, 15 min)",
    "MAX(P104) - MIN(P105)",
};

// The value of parameter `id` at minute `minute` of the day: a daily wave
// per parameter, rounded to milli-units so that it reads back exactly.
double DemoValue(std::int32_t id, int minute) {
  const double phase = 2 * M_PI * minute / kMinutesPerDay + (id - kFirstId);
  return std::round((10.0 * (id - kFirstId + 1) + 5.0 * std::sin(phase)) * 1000) / 1000;
}

// `bytes` random bytes as hex.
std::string RandomHex(int bytes) {
  std::random_device random;
  std::string text;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < bytes; ++i) {
    const unsigned byte = random() & 0xFF;
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// A password nobody sees.
Secret GeneratePassword() { return Secret(RandomHex(24)); }

// The demo's own database, dropped when the tour ends (on a server with its
// roles; on SQLite the temporary folder goes too). The name is fresh, so
// nothing the demo did not make is ever dropped. Not copyable.
class DemoDatabase {
 public:
  DemoDatabase(const ConnectionOptions& options, const Secret& password)
      : admin_(AdministrationOf(options, password.Value())) {}
  ~DemoDatabase() {
    if (!created_) return;
    try {
      admin_->DropDatabase();
    } catch (const std::exception& e) {
      std::cerr << "orvel demo: " << e.what() << '\n';
    }
  }
  DemoDatabase(const DemoDatabase&) = delete;
  DemoDatabase& operator=(const DemoDatabase&) = delete;

  // The schema with `adminUser` as its admin; on a server the admin is the
  // login itself and `adminPassword` is not used.
  void Create(const std::string& adminUser, const std::string& adminPassword) {
    admin_->CreateDatabase(adminUser, adminPassword);
    created_ = true;
  }

 private:
  std::unique_ptr<zelmde_engine::Administration> admin_;
  bool created_ = false;
};

// A temporary folder, removed with everything in it when the tour ends.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw CommandError("cannot create a temporary folder in " +
                         std::filesystem::temp_directory_path().string());
    }
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Collects whole events that reach one event client object.
class EventCollector : public orvel_base::Listener {
 public:
  explicit EventCollector(const ORVELNetLib::ORVELNet& client)
      : objectId_(client.ObjEvn), decoder_(client) {}

  void OnCliEvent(const ORVELBase::EventCliEvn& evn) override {
    port::MutexLock lock(mutex_);
    if (evn.ObjEvId != objectId_) return;
    DeliveredField field = decoder_.Decode(evn);
    if (field.index == 0) current_.clear();
    current_.push_back(std::move(field));
    if (evn.FldCurrent + 1 >= evn.FldCount) {
      events_.push_back(std::move(current_));
      current_.clear();
      arrived_.SignalAll();
    }
  }

  // The first whole event, or an empty list when none came within `wait`.
  std::vector<DeliveredField> WaitForEvent(std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    port::MutexLock lock(mutex_);
    while (events_.empty()) {
      if (!arrived_.WaitUntil(deadline)) break;
    }
    return events_.empty() ? std::vector<DeliveredField>() : events_.front();
  }

 private:
  const std::uint64_t objectId_;
  port::Mutex mutex_;
  port::CondVar arrived_{mutex_};
  FieldDecoder decoder_ GUARDED_BY(mutex_);
  std::vector<DeliveredField> current_ GUARDED_BY(mutex_);
  std::vector<std::vector<DeliveredField>> events_ GUARDED_BY(mutex_);
};

DataTable ArchiveTable() {
  DataTable table(u"ARCH");
  table.Columns().Add(u"ID", CellType::Int32);
  table.Columns().Add(u"DT", CellType::DateTime);
  table.Columns().Add(u"VAL", CellType::Double);
  table.Columns().Add(u"STATE", CellType::Int32);
  return table;
}

void AddArchiveRow(DataTable& table, std::int32_t id, DateTime when, double value,
                   std::int32_t state) {
  auto row = table.NewRow();
  row.Set(0, id);
  row.Set(1, when);
  row.Set(2, value);
  row.Set(3, state);
}

template <typename T>
const T* Cell(const DataTable& table, std::size_t row, std::u16string_view column,
              CellValue& holder) {
  // A server folds the unquoted names of an SQL statement to lower case.
  auto sameName = [](std::u16string_view a, std::u16string_view b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
  };
  int index = -1;
  for (int i = 0; i < table.Columns().Count() && index < 0; ++i) {
    if (sameName(table.Columns()[i].ColumnName(), column)) index = i;
  }
  if (index < 0 || row >= table.Rows().Count()) return nullptr;
  holder = table.Rows()[row].Value(index);
  return std::get_if<T>(&holder);
}

// A count as the backend types it: an Int32 on SQLite; on a server COUNT(*)
// is a bigint, which arrives as a Double (no cell type holds 64 bits).
std::optional<std::int64_t> CountCell(const DataTable& table, std::size_t row,
                                      std::u16string_view column) {
  CellValue holder;
  if (const auto* narrow = Cell<std::int32_t>(table, row, column, holder)) return *narrow;
  if (const auto* wide = Cell<double>(table, row, column, holder)) {
    if (*wide == std::trunc(*wide)) return static_cast<std::int64_t>(*wide);
  }
  return std::nullopt;
}

std::string Expect(bool ok, const std::string& what) { return ok ? std::string() : what; }

// What the steps share: the database (a file, or a server when
// options.port > 0), its admin's login, the tour's session and the demo's day. The first
// step opens the session; every later step needs it.
struct DemoContext {
  OutputFormat format = OutputFormat::Table;
  ConnectionOptions options;  // --db, or --host server/database and --port
  Secret password;
  std::unique_ptr<DemoDatabase> database;
  std::unique_ptr<Connection> connection;
  std::int64_t dayStart = 0;  // Unix seconds of the day's first minute

  ORVELNetLib::ORVELNet& Client() { return connection->Client(); }
  // Minute `m` of the demo's day (past 1440: the next day).
  DateTime Minute(int m) { return Client().UnixTimeToDateTime(dayStart + m * kSecondsPerMinute); }
  void Show(const DataTable& table) { std::cout << RenderTable(table, format, TimeStyle{}); }
};

// A step prints what it shows and returns an empty text when every check
// held, else what did not.
struct DemoStep {
  const char* title;
  std::string (*run)(DemoContext&);
};

std::string CreateTheDatabase(DemoContext& demo) {
  demo.database = std::make_unique<DemoDatabase>(demo.options, demo.password);
  demo.database->Create(demo.options.user, demo.password.Value());
  demo.connection = std::make_unique<Connection>(demo.options, demo.password);
  demo.dayStart = demo.Client().DateTimeToUnixTime(DateTime::FromParts(kDay));
  std::cout << "database " << demo.connection->Database().string() << ", user " << demo.options.user
            << ", session " << demo.Client().SessId << " (the password is not shown)\n";
  return Expect(demo.Client().IsConnect, "the session is not connected");
}

std::string FillADay(DemoContext& demo) {
  DataTable table = ArchiveTable();
  table.Reserve(kParameters * kMinutesPerDay);
  for (int p = 0; p < kParameters; ++p) {
    for (int m = 0; m < kMinutesPerDay; ++m) {
      AddArchiveRow(table, kFirstId + p, demo.Minute(m), DemoValue(kFirstId + p, m), 0);
    }
  }
  demo.connection->Run("WriteArch", [&](auto& c) { c.WriteArch(table, true, u"WRITE_ARCH"); });
  std::cout << "wrote " << table.Rows().Count() << " values: ids " << kFirstId << " to "
            << kFirstId + kParameters - 1 << ", " << FormatDateTime(demo.Minute(0)) << " to "
            << FormatDateTime(demo.Minute(kMinutesPerDay - 1)) << '\n';
  return std::string();
}

std::string AddCalcTexts(DemoContext& demo) {
  DataTable table(u"T_CALC");
  table.Columns().Add(u"ID", CellType::Int32);
  table.Columns().Add(u"TEXT", CellType::String);
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(kCalcTexts)); ++i) {
    auto row = table.NewRow();
    row.Set(0, i + 1);
    row.Set(1, std::u16string_view(Utf16(kCalcTexts[i])));
  }
  demo.connection->Run("WriteArch", [&](auto& c) { c.WriteArch(table, false, u""); });
  std::cout << "wrote " << table.Rows().Count() << " rows into T_CALC\n";
  return std::string();
}

std::string CountPerParameter(DemoContext& demo) {
  const auto table = demo.connection->Run("SQLQuery", [&](auto& c) {
    return c.SQLQuery(
        u"SELECT ID, COUNT(*) AS N, MIN(VAL) AS LOW, MAX(VAL) AS HIGH FROM ARCH "
        u"GROUP BY ID ORDER BY ID",
        u"SUMMARY");
  });
  demo.Show(table);
  if (table.Rows().Count() != kParameters) return std::string("expected one row per parameter");
  for (int p = 0; p < kParameters; ++p) {
    CellValue id;
    const auto* idValue = Cell<std::int32_t>(table, p, u"ID", id);
    const auto count = CountCell(table, p, u"N");
    if (!idValue || *idValue != kFirstId + p || !count || *count != kMinutesPerDay) {
      return "row " + std::to_string(p) + " does not hold id " + std::to_string(kFirstId + p) +
             " with " + std::to_string(kMinutesPerDay) + " values";
    }
  }
  return std::string();
}

std::string ReadAtNoon(DemoContext& demo) {
  std::vector<std::int32_t> ids;
  for (int p = 0; p < kParameters; ++p) ids.push_back(kFirstId + p);
  const std::int64_t at = demo.dayStart + 12 * 3600 + 30;
  const auto table =
      demo.connection->Run("ProcQuery", [&](auto& c) { return c.ProcQuery(ids, at, u"ARCH"); });
  demo.Show(table);
  if (table.Rows().Count() != ids.size()) return std::string("expected one value per id");
  for (std::size_t r = 0; r < ids.size(); ++r) {
    CellValue id, dt, val;
    const auto* idValue = Cell<std::int32_t>(table, r, u"ID", id);
    const auto* when = Cell<DateTime>(table, r, u"DT", dt);
    const auto* value = Cell<double>(table, r, u"VAL", val);
    if (!idValue || !when || !value || *idValue != ids[r] || *when != demo.Minute(720) ||
        *value != DemoValue(ids[r], 720)) {
      return "row " + std::to_string(r) + " is not the 12:00 value of id " + std::to_string(ids[r]);
    }
  }
  return std::string();
}

std::string ReadAnHour(DemoContext& demo) {
  const auto table = demo.connection->Run("ProcQueryPeriod", [&](auto& c) {
    return c.ProcQueryPeriod(kFirstId, demo.Minute(360), demo.Minute(420), u"ARCH", 10);
  });
  demo.Show(table);
  if (table.Rows().Count() != 10) return std::string("expected 10 values");
  for (std::size_t r = 0; r < 10; ++r) {
    CellValue dt, val;
    const auto* when = Cell<DateTime>(table, r, u"DT", dt);
    const auto* value = Cell<double>(table, r, u"VAL", val);
    const int m = 360 + static_cast<int>(r);
    if (!when || !value || *when != demo.Minute(m) || *value != DemoValue(kFirstId, m)) {
      return "value " + std::to_string(r) + " is not minute " + std::to_string(m);
    }
  }
  return std::string();
}

std::string WriteAndReadBack(DemoContext& demo) {
  DataTable table = ArchiveTable();
  const DateTime when = demo.Minute(kMinutesPerDay);  // the next day's first minute
  AddArchiveRow(table, kFirstId, when, 4242.125, 7);
  demo.connection->Run("WriteArch", [&](auto& c) { c.WriteArch(table, true, u"WRITE_ARCH"); });
  const std::vector<std::int32_t> ids{kFirstId};
  const std::int64_t at = demo.Client().DateTimeToUnixTime(when);
  const auto back =
      demo.connection->Run("ProcQuery", [&](auto& c) { return c.ProcQuery(ids, at, u"ARCH"); });
  demo.Show(back);
  CellValue dt, val, state;
  const auto* readWhen = Cell<DateTime>(back, 0, u"DT", dt);
  const auto* readValue = Cell<double>(back, 0, u"VAL", val);
  const auto* readState = Cell<std::int32_t>(back, 0, u"STATE", state);
  return Expect(readWhen && readValue && readState && *readWhen == when && *readValue == 4242.125 &&
                    *readState == 7,
                "the value read back differs from the one written");
}

std::string ReadACalcText(DemoContext& demo) {
  const std::u16string text =
      demo.connection->Run("CreateData", [&](auto& c) { return c.CreateData(1); });
  std::cout << "T_CALC record 1: " << Utf8(text) << '\n';
  return Expect(Utf8(text) == kCalcTexts[1], std::string("expected \"") + kCalcTexts[1] + '"');
}

std::string ReceiveAnEvent(DemoContext& demo) {
  // A second session subscribes, as another program would.
  Connection listener(demo.options, demo.password);
  auto collector = std::make_shared<EventCollector>(listener.Client());
  const auto subscription = orvel_base::Listen(collector);
  listener.Run("EventConn", [](auto& c) { c.EventConn(u"ARCH", u""); });
  DataTable table = ArchiveTable();
  const DateTime when = demo.Minute(kMinutesPerDay + 1);
  AddArchiveRow(table, kFirstId + 1, when, -1.5, 0);
  demo.connection->Run("WriteArch", [&](auto& c) { c.WriteArch(table, true, u"WRITE_ARCH"); });
  const auto fields = collector->WaitForEvent(kEventWait);
  if (fields.empty()) return std::string("no event arrived within 10 s");
  // One line per event, as orvel listen prints it.
  std::cout << EventLine(fields, 1, std::nullopt, TimeStyle{}) << '\n';
  std::map<std::string, CellValue> values;
  for (const auto& field : fields) values[field.name] = field.value;
  const auto* id = std::get_if<std::int32_t>(&values["ID"]);
  const auto* dt = std::get_if<DateTime>(&values["DT"]);
  const auto* val = std::get_if<double>(&values["VAL"]);
  return Expect(id && *id == kFirstId + 1 && dt && *dt == when && val && *val == -1.5,
                "the event does not carry the value written");
}

std::string RefuseAWrongPassword(DemoContext& demo) {
  auto tryLogin = [&](const std::string& secret) {
    ORVELNetLib::ORVELNet client(kDemoSessionLimit);
    client.Host = demo.options.port > 0 ? Utf16(demo.options.host) : demo.options.db.u16string();
    client.Port = demo.options.port;
    client.UserName = Utf16(demo.options.user);
    client.UserPass = Utf16(secret);
    const bool connected = client.CreateSession();
    if (client.SessId != 0) client.CloseSession();
    return connected;
  };
  const bool wrong = tryLogin("not the password");
  const bool right = tryLogin(demo.password.Value());
  std::cout << "CreateSession with a wrong password: " << (wrong ? "true" : "false")
            << ", with the right one: " << (right ? "true" : "false") << '\n';
  return Expect(!wrong && right, "the login did not tell the passwords apart");
}

constexpr DemoStep kSteps[] = {
    {"create a database and its admin user", CreateTheDatabase},
    {"fill a day of minute values for five parameters (WriteArch through WRITE_ARCH)", FillADay},
    {"add calculation texts to T_CALC (WriteArch as new rows)", AddCalcTexts},
    {"SQL: count and bounds per parameter (SQLQuery)", CountPerParameter},
    {"archive values of every parameter at 12:00:30 (ProcQuery, READ_ARCH)", ReadAtNoon},
    {"the first 10 values of id 101 from 06:00 to 07:00 (ProcQueryPeriod, READ_ARCH_RANGE)",
     ReadAnHour},
    {"write one value and read it back (WriteArch, then ProcQuery)", WriteAndReadBack},
    {"the calculation text of record 1 (CreateData)", ReadACalcText},
    {"an event received while a value is written (EventConn, WriteArch)", ReceiveAnEvent},
    {"a wrong password is refused, the right one accepted (CreateSession)", RefuseAWrongPassword},
};

int RunDemo(OutputFormat format, const ConnectionOptions& options) {
  DemoContext demo;
  demo.format = format;
  std::optional<TemporaryFolder> folder;
  if (options.port > 0) {
    if (options.host.empty()) throw UsageError("--port needs --host server");
    if (options.host.find('/') != std::string::npos) {
      throw UsageError("orvel demo makes its own database on the server: give --host without /");
    }
    demo.options = options;
    // The login (with its own password) creates the demo's database and is its admin.
    demo.password =
        ReadPassword(ConnectionPassword(options), "Password for " + options.user + ": ", false);
    const std::string database = "orvel_demo_" + std::to_string(::getpid()) + "_" + RandomHex(4);
    demo.options.host = options.host + "/" + database;
  } else {
    folder.emplace();
    demo.options.db = folder->Path() / "demo.db";
    demo.options.user = "admin";
    demo.password = GeneratePassword();
  }

  std::cout << "orvel demo: a tour of the ORVELNet library over the "
            << (demo.options.port > 0 ? "engine on a PostgreSQL server" : "local engine") << '\n';
  int number = 0;
  int failed = 0;
  for (const DemoStep& step : kSteps) {
    std::cout << "\n== " << ++number << ". " << step.title << '\n';
    std::string problem;
    try {
      problem = step.run(demo);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (problem.empty()) {
      std::cout << "-- ok\n";
    } else {
      ++failed;
      std::cout << "-- FAILED: " << problem << '\n';
    }
    std::cout.flush();
    if (!demo.connection) {
      std::cout << "\norvel demo: cannot go on without a session\n";
      return kExitFailure;
    }
  }
  demo.connection.reset();
  std::cout << '\n';
  if (failed == 0) {
    std::cout << "orvel demo: all " << number << " steps passed\n";
    return kExitOk;
  }
  std::cout << "orvel demo: " << failed << " of " << number << " steps FAILED\n";
  return kExitFailure;
}

}  // namespace

Subcommand AddDemoCommand(CLI::App& app) {
  auto format = std::make_shared<OutputFormat>(OutputFormat::Table);
  auto options = std::make_shared<ConnectionOptions>();
  CLI::App* command = app.add_subcommand(
      "demo", "create a demo database in a temporary folder and show every operation working");
  AddFormatOption(*command, *format);
  AddConnectionOptions(*command, *options);
  command->footer(R"(Needs no database and no password: everything lives in a temporary folder
that is removed at the end. With --host and --port the tour runs on a
PostgreSQL server instead: the login (--user, its password from
--password-file, ORVEL_PASSWORD or a prompt) needs the right to create
databases and roles; it creates a fresh database orvel_demo_<pid>_<hex>, is
its admin, and the database and its roles are dropped at the end. --db is not
used. The exit status is 0 only if every step checked out.

Examples:
  orvel demo
  TZ=UTC orvel demo --format csv
  orvel demo --host 127.0.0.1 --port 5432 --user postgres)");
  return {command, [format, options] { return RunDemo(*format, *options); }};
}

}  // namespace orvel
