// TempDatabase's clients: the part that needs ORVELNet, apart, so that the
// engine's own tests use the database without linking the library.
#include "tests/support/temp_database.h"

#include <utility>

#include "tests/support/text.h"

namespace test_support {

std::unique_ptr<ORVELNetLib::ORVELNet> TempDatabase::TryConnect(
    const std::optional<std::string>& user, const std::optional<std::string>& password,
    bool& opened, int capacity) const {
  auto client = std::make_unique<ORVELNetLib::ORVELNet>(capacity);
  client->Host = U(file_.string());
  if (user) client->UserName = U(*user);
  if (password) client->UserPass = U(*password);
  opened = client->CreateSession();
  return client;
}

std::unique_ptr<ORVELNetLib::ORVELNet> TempDatabase::Connect(std::string_view user,
                                                             int capacity) const {
  bool opened = false;
  auto client = TryConnect(std::string(user), Password(user), opened, capacity);
  return opened ? std::move(client) : nullptr;
}

}  // namespace test_support
