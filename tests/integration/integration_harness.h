// Integration tests run the library as a host would: ORVELNet over the local
// engine, with orvel-base's RecordingListener hearing every notification.
// Each test gets a fresh database with users admin, writer and reader.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/orvel-base/recording_listener.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "tests/support/temp_database.h"
#include "tests/support/text.h"

namespace integration {

using test_support::Narrow;
using test_support::U;

class IntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& file() const { return database_.File(); }

  // A connected client of `user`; fails the test if CreateSession fails.
  std::unique_ptr<ORVELNetLib::ORVELNet> Connect(const std::string& user);
  // A client whose CreateSession ran with these credentials.
  std::unique_ptr<ORVELNetLib::ORVELNet> TryConnect(const std::string& user,
                                                    const std::string& password, bool& opened);

  std::vector<orvel_base::Received> Calls(orvel_base::Received::Kind kind) const;
  std::vector<std::string> ErrorTexts() const;

  std::shared_ptr<orvel_base::RecordingListener> listener_ =
      std::make_shared<orvel_base::RecordingListener>();

 private:
  // Users admin, writer and reader with passwords "admin-pw" and so on.
  test_support::TempDatabase database_;
  orvel_base::Subscription subscription_;
  std::vector<std::uint32_t> sessions_;  // closed at the end if a test left them open
};

}  // namespace integration
