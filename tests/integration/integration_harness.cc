#include "tests/integration/integration_harness.h"

#include <unistd.h>

#include <cstdlib>

#include "orvelnet/text/ansi.h"

namespace integration {

std::u16string U(std::string_view utf8) {
  return ORVELNetLib::CodePage::Named("UTF-8").Decode(utf8);
}

std::string Narrow(std::u16string_view text) {
  return ORVELNetLib::CodePage::Named("UTF-8").Encode(text);
}

void IntegrationTest::SetUp() {
  char pattern[] = "/tmp/orvelnet-integration-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  zelmde_engine::CreateDatabase(file(), "admin", "admin-pw");
  zelmde_engine::AddUser(file(), "writer", "writer-pw", zelmde_engine::Role::Writer);
  zelmde_engine::AddUser(file(), "reader", "reader-pw", zelmde_engine::Role::Reader);
  subscription_ = orvel_base::Listen(listener_);
}

void IntegrationTest::TearDown() {
  // The engine keeps its own copies of the handler tables, so a session may
  // outlive its client object; close whatever a test left open.
  for (std::uint32_t id : sessions_) MDESesClose(id);
  subscription_.Reset();
  std::filesystem::remove_all(dir_);
}

std::unique_ptr<ORVELNetLib::ORVELNet> IntegrationTest::TryConnect(const std::string& user,
                                                                   const std::string& password,
                                                                   bool& opened) {
  auto client = std::make_unique<ORVELNetLib::ORVELNet>(16);
  client->Host = U(file().string());
  client->UserName = U(user);
  client->UserPass = U(password);
  opened = client->CreateSession();
  if (opened) sessions_.push_back(client->SessId);
  return client;
}

std::unique_ptr<ORVELNetLib::ORVELNet> IntegrationTest::Connect(const std::string& user) {
  bool opened = false;
  auto client = TryConnect(user, user + "-pw", opened);
  EXPECT_TRUE(opened) << user;
  return client;
}

std::vector<orvel_base::Received> IntegrationTest::Calls(orvel_base::Received::Kind kind) const {
  std::vector<orvel_base::Received> out;
  for (const auto& call : listener_->Calls()) {
    if (call.kind == kind) out.push_back(call);
  }
  return out;
}

std::vector<std::string> IntegrationTest::ErrorTexts() const {
  std::vector<std::string> out;
  for (const auto& call : Calls(orvel_base::Received::Kind::Error))
    out.push_back(Narrow(call.text));
  return out;
}

}  // namespace integration

int main(int argc, char** argv) {
  setenv("ZELMDE_LOCAL_PWHASH", "min", 1);
  setenv("ZELMDE_LOCAL_POLL_MS", "5", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
