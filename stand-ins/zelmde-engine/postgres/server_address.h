// Where the engine's database lives on a server: Host is
// "server[,server...][/database][?standby]" (just "server" for the database
// "orvel"), each server "name", "name:port", "[IPv6]" or "[IPv6]:port", and
// Port the default port of the servers that name none.
//
// Several servers make a replicated cluster: libpq tries them in turn, and a
// session's connections go to the server that takes writes (the primary),
// whichever it is now. "?standby" lets a reader read from a standby where one
// answers (its event client and durable cursor still live on the primary).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmde_engine::postgres {

inline constexpr const char* kDefaultDatabase = "orvel";

struct ServerAddress {
  std::string host;  // libpq's host list: "db1" or "db1,db2,::1"
  std::uint32_t port = 0;
  std::string database = kDefaultDatabase;
  std::string ports;          // libpq's port list, one per host; empty: `port` for all
  bool several = false;       // more than one server: a replicated cluster
  bool standbyReads = false;  // "?standby": a reader's reads may go to a standby
  std::string invalid;        // why Host names no usable server; empty when it does
};

// Which server of a cluster a connection needs. With one server named, every
// connection goes to it, whatever it is (a reader pointed at a standby reads
// there, as before clusters).
enum class ServerTarget {
  kPrimary,       // writes, administration, LISTEN, durable cursors
  kStandbyIfAny,  // a reader's reads with "?standby": a standby, else the primary
};

// "server[,server...][/database][?standby]" and the default port. Leaves
// `host` empty when no server is named, and sets `invalid` too for a list
// with an empty server, a port that is not a number from 1 to 65535, or an
// unclosed bracket.
ServerAddress ParseServerHost(std::string_view host, std::uint32_t port);

// "db1:5432,db2:5433" or "[::1]:5432": the servers as a user wrote them, for
// messages.
std::string ServerList(const ServerAddress& address);

// libpq's options for a login of `user` at `address` (keep-alives on, so a
// server that vanished is noticed within seconds), for `target`.
std::vector<std::pair<std::string, std::string>> ConnectOptions(
    const ServerAddress& address, std::string_view user, std::string_view password,
    ServerTarget target = ServerTarget::kPrimary);

}  // namespace zelmde_engine::postgres
