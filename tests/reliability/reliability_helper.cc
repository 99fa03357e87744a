// The second process of the reliability tests. The user and password come
// from the environment (ORVELNET_TEST_USER, ORVELNET_TEST_PASSWORD), never
// from the command line, where other users of the machine could read them.
//
//   reliability_helper subscribe DATABASE EVENT SUBSCRIBERS SENTINEL SECONDS OUT
//     connects SUBSCRIBERS client objects to EVENT, prints "ready", and once
//     every one of them received the archive event of ID SENTINEL (or after
//     SECONDS) writes OUT: one line "SUBSCRIBER ID DT" per received event,
//     in arrival order, then prints "done". Exit 0 when all saw SENTINEL.
//   reliability_helper write DATABASE ID ROWS
//     writes ROWS archive values of ID (DT 1600000000 + row, VAL row) in one
//     WriteArch block through WRITE_ARCH; prints "writing" just before the
//     block and "committed" or "rolled back" after it. Exit 0 when committed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "tests/reliability/archive_events.h"
#include "tests/support/text.h"

namespace {

using test_support::U;

std::unique_ptr<ORVELNetLib::ORVELNet> Connect(const std::string& database) {
  const char* user = std::getenv("ORVELNET_TEST_USER");
  const char* password = std::getenv("ORVELNET_TEST_PASSWORD");
  if (user == nullptr || password == nullptr) return nullptr;
  auto client = std::make_unique<ORVELNetLib::ORVELNet>(64);
  client->Host = U(database);
  client->UserName = U(user);
  client->UserPass = U(password);
  if (!client->CreateSession()) return nullptr;
  return client;
}

int Subscribe(const std::string& database, const std::string& event, int count,
              std::int32_t sentinel, int seconds, const std::string& out) {
  auto collector = std::make_shared<reliability::ArchiveEventCollector>();
  orvel_base::Subscription subscription = orvel_base::Listen(collector);
  std::vector<std::unique_ptr<ORVELNetLib::ORVELNet>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(Connect(database));
    if (!clients.back()) {
      std::cerr << "reliability_helper: no session\n";
      return 3;
    }
    clients.back()->EventConn(U(event), u"");
  }
  std::cout << "ready" << std::endl;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool all = true;
  for (const auto& client : clients) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    all = collector->WaitForId(client->ObjEvn, sentinel, std::max(left, {})) && all;
  }
  for (auto& client : clients) client->CloseSession();
  std::ofstream file(out);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    for (const reliability::ArchiveKey& key : collector->Received(clients[i]->ObjEvn)) {
      file << i << ' ' << key.id << ' ' << key.dt << '\n';
    }
  }
  file.close();
  std::cout << "done" << std::endl;
  return all && file ? 0 : 1;
}

class BlockEnds : public orvel_base::Listener {
 public:
  void OnBlockEnd(std::uint64_t, bool isCommit) override { committed = isCommit; }
  bool committed = false;
};

int Write(const std::string& database, std::int32_t id, int rows) {
  auto ends = std::make_shared<BlockEnds>();
  orvel_base::Subscription subscription = orvel_base::Listen(ends);
  auto client = Connect(database);
  if (!client) {
    std::cerr << "reliability_helper: no session\n";
    return 3;
  }
  ORVELNetLib::DataTable table(u"ARCH");
  table.Columns().Add(u"ID", ORVELNetLib::CellType::Int32);
  table.Columns().Add(u"DT", ORVELNetLib::CellType::DateTime);
  table.Columns().Add(u"VAL", ORVELNetLib::CellType::Double);
  table.Reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    ORVELNetLib::DataRow row = table.NewRow();
    row.Set(0, id);
    row.Set(1, client->UnixTimeToDateTime(1600000000 + i));
    row.Set(2, static_cast<double>(i));
  }
  std::cout << "writing" << std::endl;
  client->WriteArch(table, true, u"WRITE_ARCH");
  std::cout << (ends->committed ? "committed" : "rolled back") << std::endl;
  client->CloseSession();
  return ends->committed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 7 && args[0] == "subscribe") {
    return Subscribe(args[1], args[2], std::atoi(args[3].c_str()), std::atoi(args[4].c_str()),
                     std::atoi(args[5].c_str()), args[6]);
  }
  if (args.size() == 4 && args[0] == "write") {
    return Write(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
  }
  std::cerr << "usage: reliability_helper subscribe DATABASE EVENT SUBSCRIBERS SENTINEL SECONDS"
               " OUT\n       reliability_helper write DATABASE ID ROWS\n";
  return 2;
}
