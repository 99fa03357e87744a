// orvel listen: subscribe to events and print each field as it arrives,
// until interrupted (SIGINT, SIGTERM), --count events have arrived, or
// --timeout seconds have passed.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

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
  std::int64_t count = 0;  // 0: no limit
  double timeout = 0;      // 0: no limit
  OutputFormat format = OutputFormat::Table;
};

// Prints every field of the events that reach one event client object, one
// line per field, and counts the events that ended. Called on engine threads.
class EventPrinter : public orvel_base::Listener {
 public:
  EventPrinter(const ORVELNetLib::ORVELNet& client, OutputFormat format)
      : sessionId_(client.SessId), objectId_(client.ObjEvn), format_(format), decoder_(client) {}

  void OnCliEvent(const ORVELBase::EventCliEvn& evn) override {
    std::lock_guard lock(mutex_);
    if (evn.ObjEvId != objectId_) return;
    const DeliveredField field = decoder_.Decode(evn);
    if (field.index == 0) ++sequence_;
    Print(field);
    if (field.index + 1 >= field.count) {
      ++events_;
      changed_.notify_all();
    }
  }
  void OnObjectAbort(std::uint64_t, std::uint64_t objid) override {
    std::lock_guard lock(mutex_);
    if (objid == objectId_) aborted_ = true;
    changed_.notify_all();
  }
  void OnSessionAbort(std::uint64_t sesid) override {
    std::lock_guard lock(mutex_);
    if (sesid == sessionId_) aborted_ = true;
    changed_.notify_all();
  }

  void PrintHeader() {
    std::lock_guard lock(mutex_);
    if (format_ == OutputFormat::Csv) {
      std::fputs("event,seq,index,count,field,type,value\n", stdout);
      std::fflush(stdout);
    }
  }

  // Waits until `count` events have ended (0: never), the object was aborted,
  // or `until` passed; returns the number of events so far.
  std::int64_t WaitFor(std::int64_t count, std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] { return aborted_ || (count > 0 && events_ >= count); });
    return events_;
  }
  bool Aborted() {
    std::lock_guard lock(mutex_);
    return aborted_;
  }

 private:
  void Print(const DeliveredField& field) {
    std::string line;
    switch (format_) {
      case OutputFormat::Table:
        line = field.event + " #" + std::to_string(sequence_) + " " +
               std::to_string(field.index + 1) + "/" + std::to_string(field.count) + "  " +
               field.name + " = " + CellText(field.value, "NULL");
        break;
      case OutputFormat::Csv:
        line = CsvField(field.event) + "," + std::to_string(sequence_) + "," +
               std::to_string(field.index) + "," + std::to_string(field.count) + "," +
               CsvField(field.name) + "," + field.type + "," + CsvField(CellText(field.value, ""));
        break;
      case OutputFormat::Json: {
        nlohmann::ordered_json object = {{"event", field.event},          {"seq", sequence_},
                                         {"index", field.index},          {"count", field.count},
                                         {"field", field.name},           {"type", field.type},
                                         {"value", CellJson(field.value)}};
        line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        break;
      }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  const std::uint64_t sessionId_;
  const std::uint64_t objectId_;
  const OutputFormat format_;
  std::mutex mutex_;
  std::condition_variable changed_;
  FieldDecoder decoder_;
  std::int64_t sequence_ = 0;
  std::int64_t events_ = 0;
  bool aborted_ = false;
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

int Listen(const ListenOptions& options) {
  const BlockedStopSignals signals;
  Connection connection(options.connection);
  auto printer = std::make_shared<EventPrinter>(connection.Client(), options.format);
  const auto subscription = orvel_base::Listen(printer);
  for (const auto& name : options.events) {
    const std::u16string event = Utf16(name);
    const std::u16string parameters = Utf16(options.parameters);
    connection.Run("subscribing to " + name,
                   [&](auto& client) { client.EventConn(event, parameters); });
  }
  printer->PrintHeader();
  std::string names;
  for (const auto& name : options.events) names += (names.empty() ? "" : ", ") + name;
  std::fprintf(stderr, "orvel: listening for %s\n", names.c_str());

  const auto start = std::chrono::steady_clock::now();
  const auto deadline =
      options.timeout > 0 ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(options.timeout))
                          : std::chrono::steady_clock::time_point::max();
  for (;;) {
    if (signals.Received(std::chrono::milliseconds(0))) return kExitOk;
    const auto now = std::chrono::steady_clock::now();
    const auto until = std::min(deadline, now + kPollInterval);
    const std::int64_t events = printer->WaitFor(options.count, until);
    if (printer->Aborted()) throw CommandError("the engine ended the subscription");
    if (options.count > 0 && events >= options.count) return kExitOk;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (options.count > 0) {
        char message[128];
        std::snprintf(message, sizeof message, "timed out after %g s with %lld of %lld events",
                      options.timeout, static_cast<long long>(events),
                      static_cast<long long>(options.count));
        throw CommandError(message);
      }
      return kExitOk;
    }
  }
}

}  // namespace

Subcommand AddListenCommand(CLI::App& app) {
  auto options = std::make_shared<ListenOptions>();
  CLI::App* command = app.add_subcommand(
      "listen", "print each field of the named events as it arrives, until Ctrl-C");
  command->add_option("events", options->events, "event names (an archive's events: ARCH)")
      ->required();
  command->add_option("--param", options->parameters, "parameter text passed with the request");
  command->add_option("--count", options->count, "stop after this many events")
      ->check(PositiveValue());
  command->add_option("--timeout", options->timeout, "stop after this many seconds")
      ->check(PositiveValue());
  AddFormatOption(*command, options->format);
  AddConnectionOptions(*command, options->connection);
  return {command, [options] { return Listen(*options); }};
}

}  // namespace orvel
