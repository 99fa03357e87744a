// A second process for the event tests, on either store: writes archive
// values through the library, so that a subscriber in the test process
// receives their events.
// Usage: event_writer HOST PORT USER ID COUNT   (the user's password from
// ORVEL_TEST_PASSWORD). Exits 0 when its block committed.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"

namespace {

class CommitWatch : public orvel_base::Listener {
 public:
  void OnBlockEnd(std::uint64_t, bool isCommit) override { committed = isCommit; }
  void OnError(std::uint64_t, std::int32_t err, const std::u16string&) override {
    std::cerr << "event_writer: error " << err << "\n";
  }
  std::atomic<bool> committed{false};
};

}  // namespace

int main(int argc, char** argv) {
  const char* password = std::getenv("ORVEL_TEST_PASSWORD");
  if (argc != 6 || !password) {
    std::cerr << "usage: event_writer HOST PORT USER ID COUNT (password in ORVEL_TEST_PASSWORD)\n";
    return 2;
  }
  auto utf8 = ORVELNetLib::CodePage::Named("UTF-8");
  auto watch = std::make_shared<CommitWatch>();
  orvel_base::Subscription subscription = orvel_base::Listen(watch);
  ORVELNetLib::ORVELNet client(4);
  client.Host = utf8.Decode(argv[1]);
  client.Port = static_cast<std::uint32_t>(std::atoi(argv[2]));
  client.UserName = utf8.Decode(argv[3]);
  client.UserPass = utf8.Decode(password);
  if (!client.CreateSession()) return 3;
  const int id = std::atoi(argv[4]);
  const int count = std::atoi(argv[5]);
  ORVELNetLib::DataTable table(u"ARCH");
  table.Columns().Add(u"ID", ORVELNetLib::CellType::Int32);
  table.Columns().Add(u"DT", ORVELNetLib::CellType::DateTime);
  table.Columns().Add(u"VAL", ORVELNetLib::CellType::Double);
  for (int i = 0; i < count; ++i) {
    auto row = table.NewRow();
    row.Set(0, static_cast<std::int32_t>(id));
    row.Set(1, client.UnixTimeToDateTime(1700000000 + i));
    row.Set(2, i * 0.5);
  }
  client.WriteArch(table, true, u"WRITE_ARCH");
  client.CloseSession();
  return watch->committed ? 0 : 1;
}
