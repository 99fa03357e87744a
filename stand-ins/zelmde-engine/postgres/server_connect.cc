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

// How many servers `address` names, and the address of the i-th alone.
std::size_t ServerCount(const ServerAddress& address) {
  return 1 + std::count(address.host.begin(), address.host.end(), ',');
}
ServerAddress OneServer(const ServerAddress& address, std::size_t i) {
  ServerAddress one = address;
  one.host = Element(address.host, i);
  one.ports = Element(address.ports, i);
  return one;
}

// The server `connection` is on, asked in a round trip of its own.
ServerKind AskServerKind(PgConnection& connection) {
  PgParams none;
  return ServerKindOf(connection.Exec(kServerKindQuery, none));
}

PgConnection ConnectAsLibpqChooses(const ServerAddress& address, std::string_view user,
                                   std::string_view password, ServerTarget target) {
  try {
    return PgConnection::Open(ConnectOptions(address, user, password, target));
  } catch (const PgError& first) {
    // Only a server's own refusal ("FATAL: ...") stops libpq early; servers
    // that were unreachable or read-only were all tried already.
    const std::string message = first.what();
    if (!address.several || message.find("FATAL:") == std::string::npos) throw;
    for (std::size_t i = 0; i < ServerCount(address); ++i) {
      ServerAddress one = OneServer(address, i);
      try {
        return PgConnection::Open(ConnectOptions(one, user, password, target));
      } catch (const PgError&) {
        // The next server, then the first failure.
      }
    }
    throw;
  }
}

}  // namespace

ServerKind ServerKindOf(const PgResult& answer) {
  if (!answer.Int(0, 0)) return ServerKind::kPrimary;
  return answer.Int(0, 1) ? ServerKind::kDetachedStandby : ServerKind::kStandby;
}

PgConnection ConnectToServer(const ServerAddress& address, std::string_view user,
                             std::string_view password, ServerTarget target, ServerCheck check) {
  PgConnection connection = ConnectAsLibpqChooses(address, user, password, target);
  // With one server named, a reader reads there, whatever it is.
  if (target != ServerTarget::kStandbyIfAny || !address.several || check != ServerCheck::kAsk) {
    return connection;
  }
  if (AskServerKind(connection) != ServerKind::kDetachedStandby) return connection;
  connection.Close();
  return ConnectPastDetached(address, user, password);
}

PgConnection ConnectPastDetached(const ServerAddress& address, std::string_view user,
                                 std::string_view password) {
  for (std::size_t i = 0; i < ServerCount(address); ++i) {
    ServerAddress one = OneServer(address, i);
    try {
      PgConnection connection =
          PgConnection::Open(ConnectOptions(one, user, password, ServerTarget::kStandbyIfAny));
      // The primary comes last, after every standby was asked.
      if (AskServerKind(connection) == ServerKind::kStandby) return connection;
    } catch (const PgError&) {
      // The next server: this one is down, refuses, or went while asked.
    }
  }
  try {
    return ConnectAsLibpqChooses(address, user, password, ServerTarget::kPrimary);
  } catch (const PgError& error) {
    const std::string message = error.what();
    if (message.find("session is read-only") == std::string::npos &&
        message.find("in hot standby mode") == std::string::npos) {
      throw;
    }
    throw PgError(error.sqlstate(), kOnlyDetachedStandbys);
  }
}

}  // namespace zelmde_engine::postgres
