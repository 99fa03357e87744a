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

namespace integration {

// UTF-8 to the library's UTF-16 and back (the tests' own texts are ASCII or
// UTF-8; the process runs in the C locale, whose code page counts as UTF-8).
std::u16string U(std::string_view utf8);
std::string Narrow(std::u16string_view text);

class IntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path file() const { return dir_ / "integration.db"; }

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
  std::filesystem::path dir_;
  orvel_base::Subscription subscription_;
  std::vector<std::uint32_t> sessions_;  // closed at the end if a test left them open
};

}  // namespace integration
