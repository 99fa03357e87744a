// orvelnet_example: a small host application of the ORVELNet library.
//
//   orvel init --db example.db                      # once: a database, its admin
//   ORVEL_PASSWORD=... orvelnet_example example.db admin
//
// It opens a session on the database, subscribes to the archive's events,
// writes the last hour of minute values of parameter 1, reads them back both
// ways, and prints every notification that the engine sends on its own.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "orvelnet/stand-ins/orvel-base/orvel_base.h"

namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;

std::string Utf8(const std::u16string& text) {
  return ORVELNetLib::CodePage::Named("UTF-8").Encode(text);
}
std::u16string Utf16(const std::string& text) {
  return ORVELNetLib::CodePage::Named("UTF-8").Decode(text);
}

std::string Show(DateTime time) {
  const DateTime::Parts p = time.ToParts();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

// ORVEL.Base hands what the engine reports on its own to the listeners the
// host registers. They run on the engine's threads: keep them short.
class PrintingListener : public orvel_base::Listener {
 public:
  void OnError(std::uint64_t objid, std::int32_t err, const std::u16string& text) override {
    Print("error " + std::to_string(err) + " on object " + std::to_string(objid) + ": " +
          Utf8(text));
  }
  void OnBlockEnd(std::uint64_t objid, bool isCommit) override {
    Print("block on object " + std::to_string(objid) + (isCommit ? " committed" : " rolled back"));
  }
  void OnCliEvent(const ORVELBase::EventCliEvn& evn) override {
    // Called once per field of an event; the first event is shown whole,
    // the others only counted.
    if (events_ == 0) {
      Print("event " + Utf8(evn.Evn) + ", field " + Utf8(evn.NameField) + " (" +
            std::to_string(evn.FldCurrent + 1) + " of " + std::to_string(evn.FldCount) + ")");
    }
    if (evn.FldCurrent + 1 == evn.FldCount) ++events_;
  }
  int Events() const { return events_; }

 private:
  void Print(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::printf("  [notification] %s\n", line.c_str());
  }
  std::mutex mutex_;
  std::atomic<int> events_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::getenv("ORVEL_PASSWORD") == nullptr) {
    std::fprintf(stderr, "usage: ORVEL_PASSWORD=... %s DATABASE USER\n", argv[0]);
    return 2;
  }
  const auto listener = std::make_shared<PrintingListener>();
  const auto subscription = orvel_base::Listen(listener);

  ORVELNetLib::ORVELNet client(1);
  client.Host = Utf16(argv[1]);  // the local engine's host is the database file
  client.UserName = Utf16(argv[2]);
  client.UserPass = Utf16(std::getenv("ORVEL_PASSWORD"));
  if (!client.CreateSession()) {
    std::fprintf(stderr, "cannot open a session on %s as %s\n", argv[1], argv[2]);
    return 1;
  }
  client.EventConn(u"ARCH", u"");

  // The last hour of minute values of parameter 1, written in one block.
  const std::int64_t now = std::time(nullptr) / 60 * 60;
  DataTable values(u"ARCH");
  values.Columns().Add(u"ID", CellType::Int32);
  values.Columns().Add(u"DT", CellType::DateTime);
  values.Columns().Add(u"VAL", CellType::Double);
  for (int minute = 0; minute < 60; ++minute) {
    auto row = values.NewRow();
    row.Set(0, std::int32_t{1});
    row.Set(1, client.UnixTimeToDateTime(now - 3600 + minute * 60));
    row.Set(2, 20.0 + minute / 10.0);
  }
  client.WriteArch(values, true, u"WRITE_ARCH");
  std::printf("wrote %zu values of parameter 1\n", values.Rows().Count());

  // Read them back over the period, at most 100 ...
  const DataTable period = client.ProcQueryPeriod(1, client.UnixTimeToDateTime(now - 3600),
                                                  client.UnixTimeToDateTime(now), u"ARCH", 100);
  std::printf("read %zu values over the hour", period.Rows().Count());
  if (period.Rows().Count() > 0) {
    const auto last = period.Rows()[period.Rows().Count() - 1];
    std::printf(", the last at %s: %g", Show(last.Get<DateTime>(u"DT")).c_str(),
                last.Get<double>(u"VAL"));
  }
  std::printf("\n");

  // ... and the latest value at one moment.
  const std::vector<std::int32_t> ids{1};
  const DataTable latest = client.ProcQuery(ids, now, u"ARCH");
  if (latest.Rows().Count() == 1) {
    std::printf("latest value of parameter 1: %g\n", latest.Rows()[0].Get<double>(u"VAL"));
  }

  const DataTable count = client.SQLQuery(u"SELECT COUNT(*) AS N FROM ARCH", u"COUNT");
  if (count.Rows().Count() == 1) {
    std::printf("the archive holds %d values\n", count.Rows()[0].Get<std::int32_t>(u"N"));
  }

  // Events arrive on the engine's thread; give them a moment before closing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("received %d archive events\n", listener->Events());
  client.CloseSession();
  return 0;
}
