// Opening a connection to the server a session needs, in a cluster too.
#include "stand-ins/zelmde-engine/postgres/server_connect.h"

#include <algorithm>
#include <string>

namespace zelmde_engine::postgres {

namespace {

// The i-th element of a comma-separated list of libpq's.
std::string Element(const std::string& list, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = list.find(',', start) + 1;
  return list.substr(start, list.find(',', start) - start);
}

}  // namespace

PgConnection ConnectToServer(const ServerAddress& address, std::string_view user,
                             std::string_view password, ServerTarget target) {
  try {
    return PgConnection::Open(ConnectOptions(address, user, password, target));
  } catch (const PgError& first) {
    // Only a server's own refusal ("FATAL: ...") stops libpq early; servers
    // that were unreachable or read-only were all tried already.
    const std::string message = first.what();
    if (!address.several || message.find("FATAL:") == std::string::npos) throw;
    const std::size_t servers = 1 + std::count(address.host.begin(), address.host.end(), ',');
    for (std::size_t i = 0; i < servers; ++i) {
      ServerAddress one = address;
      one.host = Element(address.host, i);
      one.ports = Element(address.ports, i);
      try {
        return PgConnection::Open(ConnectOptions(one, user, password, target));
      } catch (const PgError&) {
        // The next server, then the first failure.
      }
    }
    throw;
  }
}

}  // namespace zelmde_engine::postgres
