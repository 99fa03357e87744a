// TempDatabase's clients: the part that needs ORVELNet, apart, so that the
// engine's own tests use the database without linking the library.
#include "tests/support/temp_database.h"

#include <utility>

#include "tests/support/connect.h"
#include "tests/support/text.h"

namespace test_support {

std::unique_ptr<ORVELNetLib::ORVELNet> TempDatabase::TryConnect(
    const std::optional<std::string>& user, const std::optional<std::string>& password,
    bool& opened, int capacity) const {
  return test_support::TryConnect({U(file_.string()), 0, user, password, capacity}, opened);
}

std::unique_ptr<ORVELNetLib::ORVELNet> TempDatabase::Connect(std::string_view user,
                                                             int capacity) const {
  bool opened = false;
  auto client = TryConnect(std::string(user), Password(user), opened, capacity);
  return opened ? std::move(client) : nullptr;
}

}  // namespace test_support
