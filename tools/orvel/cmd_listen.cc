// orvel listen: subscribe to events and print each event as it arrives, one
// line per event with its fields side by side, until interrupted (SIGINT,
// SIGTERM), --count events have arrived, or --timeout seconds have passed.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "port/thread_annotations.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/event_fields.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

struct ListenOptions {
  ConnectionOptions connection;
  std::vector<std::string> events;
  std::string parameters;
  std::string subscriber;  // durable: SUBSCRIBER=<name>
  bool follow = false;     // reconnect after an abort
  std::int64_t count = 0;  // 0: no limit
  double timeout = 0;      // 0: no limit
  OutputOptions output;
};

// The field the engine adds to each event when the subscription asks for
// EVENT_NUMBER: the event's number in the log, which a durable cursor counts.
constexpr char16_t kEventNumberField[] = u"ZELMDE_EVENT_NUMBER";

// Prints the events that reach one event client object, one line per event,
// and counts them. Called on engine threads.
//
// --count N prints exactly N: the handler of the Nth event closes the
// session itself, before it returns, so that the engine hands over no
// further event and a durable subscriber's cursor stays right after the
// last event printed. It does so only once the main thread has finished
// subscribing (Arm), since one thread at a time uses the client; Disarm
// (on the way out) waits for a close under way and stops any later one.
class EventPrinter : public orvel_base::Listener {
 public:
  // `already`: the events printed by earlier connections of this listen,
  // `csvHeader` the CSV header printed last; `count` 0 for no limit.
  EventPrinter(ORVELNetLib::ORVELNet& client, OutputFormat format, TimeStyle style,
               std::int64_t count, std::int64_t already = 0, std::string csvHeader = {})
      : client_(client),
        sessionId_(client.SessId),
        objectId_(client.ObjEvn),
        format_(format),
        style_(style),
        count_(count),
        decoder_(client) {
    sequence_ = already;
    events_ = already;
    csvHeader_ = std::move(csvHeader);
  }
  std::string CsvHeader() {
    port::MutexLock lock(mutex_);
    return csvHeader_;
  }

  void OnCliEvent(const ORVELBase::EventCliEvn& evn) override {
    {
      port::MutexLock lock(mutex_);
      if (evn.ObjEvId != objectId_ || Full()) return;
      DeliveredField field = decoder_.Decode(evn);
      if (field.index == 0) {
        current_.clear();
        number_.reset();
      }
      if (field.index + 1 == field.count && evn.NameField == kEventNumberField) {
        number_ = std::llround(evn.FldValue.vDouble);
      } else {
        current_.push_back(std::move(field));
      }
      if (evn.FldCurrent + 1 < evn.FldCount) return;
      ++sequence_;
      Print();
      current_.clear();
      ++events_;
      changed_.SignalAll();
      if (!Full()) return;
      // The last event to print: wait until the main thread may let go of
      // the client, then close the session from here.
      while (!armed_ && !disarmed_) changed_.Wait();
      if (disarmed_) return;
      closing_ = true;
    }
    client_.CloseSession();
    port::MutexLock lock(mutex_);
    closing_ = false;
    closed_ = true;
    changed_.SignalAll();
  }
  void OnObjectAbort(std::uint64_t, std::uint64_t objid) override {
    port::MutexLock lock(mutex_);
    if (objid == objectId_) aborted_ = true;
    changed_.SignalAll();
  }
  void OnSessionAbort(std::uint64_t sesid) override {
    port::MutexLock lock(mutex_);
    if (sesid == sessionId_) aborted_ = true;
    changed_.SignalAll();
  }

  // The main thread has subscribed: from now on the handler may close.
  void Arm() {
    port::MutexLock lock(mutex_);
    armed_ = true;
    changed_.SignalAll();
  }
  // The main thread is about to close the session: waits for a close the
  // handler has begun, and keeps it from beginning one.
  void Disarm() {
    port::MutexLock lock(mutex_);
    disarmed_ = true;
    changed_.SignalAll();
    while (closing_) changed_.Wait();
  }

  // Waits until the count was printed and the session closed, the object
  // was aborted, or `until` passed; returns the number of events so far.
  std::int64_t WaitFor(std::chrono::steady_clock::time_point until) {
    port::MutexLock lock(mutex_);
    while (!aborted_ && !closed_) {
      if (!changed_.WaitUntil(until)) break;
    }
    return events_;
  }
  // After the count: waits until the handler has closed the session (or the
  // session was aborted first).
  void WaitClosed() {
    port::MutexLock lock(mutex_);
    while (!aborted_ && !closed_) changed_.Wait();
  }
  bool Aborted() {
    port::MutexLock lock(mutex_);
    return aborted_;
  }

 private:
  bool Full() const REQUIRES(mutex_) { return count_ > 0 && events_ >= count_; }

  void Print() REQUIRES(mutex_) {
    std::string line;
    switch (format_) {
      case OutputFormat::Table:
        line = EventLine(current_, sequence_, number_, style_);
        break;
      case OutputFormat::Csv: {
        std::string header = number_ ? "event,seq,number" : "event,seq";
        for (const auto& field : current_) header += "," + CsvField(field.name);
        // A header before the first event, and again when the fields change
        // (several events listened to).
        if (header != csvHeader_) {
          line = header + "\n";
          csvHeader_ = header;
        }
        line += CsvField(current_.empty() ? std::string() : current_.front().event) + "," +
                std::to_string(sequence_);
        if (number_) line += "," + std::to_string(*number_);
        for (const auto& field : current_)
          line += "," + CsvField(CellText(field.value, "", style_));
        break;
      }
      case OutputFormat::Json: {
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        nlohmann::ordered_json types = nlohmann::ordered_json::object();
        for (const auto& field : current_) {
          fields[field.name] = CellJson(field.value, style_);
          types[field.name] = field.type;
        }
        nlohmann::ordered_json object = {
            {"event", current_.empty() ? std::string() : current_.front().event},
            {"seq", sequence_}};
        if (number_) object["number"] = *number_;
        object["fields"] = std::move(fields);
        object["types"] = std::move(types);
        line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        break;
      }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  ORVELNetLib::ORVELNet& client_;
  const std::uint64_t sessionId_;
  const std::uint64_t objectId_;
  const OutputFormat format_;
  const TimeStyle style_;
  const std::int64_t count_;
  port::Mutex mutex_;
  port::CondVar changed_{mutex_};
  FieldDecoder decoder_ GUARDED_BY(mutex_);
  std::vector<DeliveredField> current_ GUARDED_BY(mutex_);
  std::optional<std::int64_t> number_ GUARDED_BY(mutex_);
  std::string csvHeader_ GUARDED_BY(mutex_);
  std::int64_t sequence_ GUARDED_BY(mutex_) = 0;
  std::int64_t events_ GUARDED_BY(mutex_) = 0;
  bool aborted_ GUARDED_BY(mutex_) = false;
  bool armed_ GUARDED_BY(mutex_) = false;
  bool disarmed_ GUARDED_BY(mutex_) = false;
  bool closing_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
};

// Blocks SIGINT and SIGTERM in this thread and in every thread started after
// it (the engine's), so that they are taken by sigtimedwait below.
class BlockedStopSignals {
 public:
  BlockedStopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~BlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedStopSignals(const BlockedStopSignals&) = delete;
  BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

  // True when a stop signal arrived within `wait`.
  bool Received(std::chrono::milliseconds wait) const {
    timespec timeout{static_cast<time_t>(wait.count() / 1000),
                     static_cast<long>((wait.count() % 1000) * 1000000)};
    return sigtimedwait(&set_, nullptr, &timeout) > 0;
  }

 private:
  sigset_t set_;
  sigset_t previous_;
};

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The engine raises an archive's events under the archive table's name; any
// other name comes only from RAISE_EVENT in someone's SQL. A name that no
// archive table has is most likely a typing error, so it is said, and the
// subscription goes ahead.
void WarnOfUnknownEvent(Connection& connection, const std::string& name) {
  // A READ_ARCH of no ids: the engine looks the table up and reads nothing.
  const std::u16string table = Utf16(name);
  try {
    connection.Run("checking the event " + name, [&](auto& client) {
      return client.ProcQuery(std::span<const std::int32_t>(), 0, table);
    });
  } catch (const CommandError&) {
    std::fprintf(stderr,
                 "orvel: warning: %s has no archive table named %s, so the engine raises no "
                 "such event (only RAISE_EVENT in SQL could); listening anyway\n",
                 connection.Database().string().c_str(), name.c_str());
  }
}

// Listens on one connection until the count, the deadline or a stop signal
// (true: done), or until the engine aborted the session (false). `total`
// counts the events printed so far, `csvHeader` is the CSV header printed last.
bool ListenOnce(const ListenOptions& options, const Secret& password,
                const BlockedStopSignals& signals, std::chrono::steady_clock::time_point deadline,
                std::int64_t& total, std::string& csvHeader) {
  Connection connection(options.connection, password);
  auto printer = std::make_shared<EventPrinter>(connection.Client(), options.output.format,
                                                options.output.Style(connection.Client()),
                                                options.count, total, csvHeader);
  // Before the connection closes: no close from the handler after this.
  struct KeepHeader {
    EventPrinter& printer;
    std::string& header;
    ~KeepHeader() {
      printer.Disarm();
      header = printer.CsvHeader();
    }
  } keep{*printer, csvHeader};
  const auto subscription = orvel_base::Listen(printer);
  std::string parameters = options.parameters;
  if (!options.subscriber.empty()) {
    parameters += (parameters.empty() ? "" : "\r\n") + ("SUBSCRIBER=" + options.subscriber);
  }
  parameters += (parameters.empty() ? "" : "\r\n") + std::string("EVENT_NUMBER=1");
  for (const auto& name : options.events) {
    WarnOfUnknownEvent(connection, name);
    const std::u16string event = Utf16(name);
    const std::u16string text = Utf16(parameters);
    connection.Run("subscribing to " + name, [&](auto& client) { client.EventConn(event, text); });
  }
  std::string names;
  for (const auto& name : options.events) names += (names.empty() ? "" : ", ") + name;
  std::fprintf(stderr, "orvel: listening for %s\n", names.c_str());
  printer->Arm();
  for (;;) {
    if (signals.Received(std::chrono::milliseconds(0))) return true;
    const auto now = std::chrono::steady_clock::now();
    const auto until = std::min(deadline, now + kPollInterval);
    total = printer->WaitFor(until);
    if (options.count > 0 && total >= options.count) {
      // Printed and closed by the handler; its thread ends by itself.
      printer->WaitClosed();
      return true;
    }
    if (printer->Aborted()) return false;
    if (options.count > 0 && total >= options.count) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (options.count > 0) {
        char message[128];
        std::snprintf(message, sizeof message, "timed out after %g s with %lld of %lld events",
                      options.timeout, static_cast<long long>(total),
                      static_cast<long long>(options.count));
        throw CommandError(message);
      }
      return true;
    }
  }
}

int Listen(const ListenOptions& options) {
  const BlockedStopSignals signals;
  const Secret password = ReadPassword(ConnectionPassword(options.connection),
                                       "Password for " + options.connection.user + ": ", false);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline =
      options.timeout > 0 ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(options.timeout))
                          : std::chrono::steady_clock::time_point::max();
  // --follow: after an abort or a failed reconnect, try again after a pause
  // that doubles up to kMaxBackoff; a durable subscriber then resumes.
  constexpr auto kFirstBackoff = std::chrono::milliseconds(200);
  constexpr auto kMaxBackoff = std::chrono::milliseconds(5000);
  auto backoff = kFirstBackoff;
  std::int64_t total = 0;
  std::string csvHeader;
  for (;;) {
    std::string why;
    try {
      if (ListenOnce(options, password, signals, deadline, total, csvHeader)) return kExitOk;
      why = "the engine ended the subscription";
      backoff = kFirstBackoff;
    } catch (const CommandError& e) {
      if (!options.follow) throw;
      why = e.what();
    }
    if (!options.follow) throw CommandError(why);
    if (std::chrono::steady_clock::now() + backoff >= deadline) throw CommandError(why);
    std::fprintf(stderr, "orvel: %s; reconnecting in %lld ms\n", why.c_str(),
                 static_cast<long long>(backoff.count()));
    if (signals.Received(backoff)) return kExitOk;
    backoff = std::min(backoff * 2, kMaxBackoff);
  }
}

}  // namespace

Subcommand AddListenCommand(CLI::App& app) {
  auto options = std::make_shared<ListenOptions>();
  CLI::App* command = app.add_subcommand(
      "listen", "print each of the named events as it arrives, one line each, until Ctrl-C");
  command->add_option("events", options->events, "event names (an archive's events: ARCH)")
      ->required();
  command->add_option("--param", options->parameters, "parameter text passed with the request");
  command->add_option("--subscriber", options->subscriber,
                      "subscribe durably under this name: resume after the last event received");
  command->add_flag("--follow", options->follow,
                    "after a lost connection, reconnect (with a growing pause) and go on");
  command->add_option("--count", options->count, "stop after this many events")
      ->check(PositiveValue());
  command->add_option("--timeout", options->timeout, "stop after this many seconds")
      ->check(PositiveValue());
  AddOutputOptions(*command, options->output);
  AddConnectionOptions(*command, options->connection);
  command->footer(R"(Each event is one line: its name, its number in this run, the engine's own
number of the event (which a durable cursor counts: a repeat after a crash
shows the number it had), and its fields side by side
(ARCH #1 [event 17]  ID=101  DT=2024-03-01T00:03:00  VAL=21.25  STATE=0).
--format json gives one object per line, --format csv a header and a row per
event. Only events committed after the subscription arrive.

Examples:
  orvel listen ARCH --db plant.db
  orvel listen ARCH --count 10 --timeout 60 --format json --db plant.db
  orvel listen ARCH --subscriber mirror --follow --host db.plant/orvel --port 5432)");
  return {command, [options] { return Listen(*options); }};
}

}  // namespace orvel
