/*
 * Sets up a client from a login and returns it even when its session did not open.
 */
#include "tests/support/connect.h"

#include "tests/support/text.h"

namespace test_support {

std::unique_ptr<ORVELNetLib::ORVELNet> TryConnect(const Login& login, bool& opened) {
  auto client = std::make_unique<ORVELNetLib::ORVELNet>(login.capacity);
  client->Host = login.host;
  client->Port = login.port;
  if (login.user) client->UserName = U(*login.user);
  if (login.password) client->UserPass = U(*login.password);
  // Comes last, since it logs in with the fields set above.
  opened = client->CreateSession();
  return client;
}

}  // namespace test_support
