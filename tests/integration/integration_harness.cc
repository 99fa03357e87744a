/*
 * Subscribes the recording listener before a test body runs; afterwards closes by id each session
 * that opened, and only then drops the subscription, so the listener is still attached while they
 * close. Connect goes through TryConnect, which is what puts a session on that list, and
 * ErrorTexts narrows what Calls filters out.
 */
#include "tests/integration/integration_harness.h"

#include <cstdlib>

namespace integration {

void IntegrationTest::SetUp() { subscription_ = orvel_base::Listen(listener_); }

void IntegrationTest::TearDown() {
  // The engine keeps its own copies of the handler tables, so a session may
  // outlive its client object; close whatever a test left open.
  for (std::uint32_t id : sessions_) MDESesClose(id);
  subscription_.Reset();
}

std::unique_ptr<ORVELNetLib::ORVELNet> IntegrationTest::TryConnect(const std::string& user,
                                                                   const std::string& password,
                                                                   bool& opened) {
  auto client = database_.TryConnect(user, password, opened, 16);
  // The id is copied because the test owns the client and may destroy it before TearDown runs.
  if (opened) sessions_.push_back(client->SessId);
  return client;
}

std::unique_ptr<ORVELNetLib::ORVELNet> IntegrationTest::Connect(const std::string& user) {
  bool opened = false;
  auto client = TryConnect(user, database_.Password(user), opened);
  // A refusal marks the test failed but does not stop it: the caller still gets the client,
  // without a session.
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
