// A second process for the server tests, as a second machine: subscribes to
// ARCH, then writes COUNT values of id 2 one block each, waits until it has heard
// 2 * COUNT events (its own and the test's), then prints each heard event as
// "ID VAL" in the order heard. Exit status 0 when all arrived in time.
//
//   server_event_peer HOST PORT USER COUNT    (password in ORVEL_TEST_PASSWORD)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/orvel-base/recording_listener.h"

int main(int argc, char** argv) {
  if (argc != 5 || !std::getenv("ORVEL_TEST_PASSWORD")) return 2;
  auto utf8 = ORVELNetLib::CodePage::Named("UTF-8");
  auto listener = std::make_shared<orvel_base::RecordingListener>();
  orvel_base::Subscription subscription = orvel_base::Listen(listener);
  ORVELNetLib::ORVELNet client(4);
  client.Host = utf8.Decode(argv[1]);
  client.Port = std::atoi(argv[2]);
  client.UserName = utf8.Decode(argv[3]);
  client.UserPass = utf8.Decode(std::getenv("ORVEL_TEST_PASSWORD"));
  if (!client.CreateSession()) return 3;
  client.EventConn(u"ARCH", u"");
  int count = std::atoi(argv[4]);
  for (int i = 0; i < count; ++i) {
    ORVELNetLib::DataTable table(u"ARCH");
    table.Columns().Add(u"ID", ORVELNetLib::CellType::Int32);
    table.Columns().Add(u"DT", ORVELNetLib::CellType::DateTime);
    table.Columns().Add(u"VAL", ORVELNetLib::CellType::Double);
    auto row = table.NewRow();
    row.Set(0, std::int32_t{2});
    row.Set(1, client.UnixTimeToDateTime(1700000000));
    row.Set(2, static_cast<double>(i));
    client.WriteArch(table, true, u"WRITE_ARCH");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // interleave with the other
  }
  auto events = [&] {
    std::string out;
    int id = 0, heard = 0;
    for (const auto& call : listener->Calls()) {
      if (call.kind != orvel_base::Received::Kind::CliEvent) continue;
      const auto& e = call.event;
      if (e.FldCurrent == 0) id = e.FldValue.vInt;
      if (e.FldCurrent == 2) {
        out += std::to_string(id) + " " + std::to_string(e.FldValue.vDouble) + "\n";
        ++heard;
      }
    }
    return std::make_pair(heard, out);
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (events().first < 2 * count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto [heard, out] = events();
  std::fwrite(out.data(), 1, out.size(), stdout);
  client.CloseSession();
  return heard == 2 * count ? 0 : 1;
}
