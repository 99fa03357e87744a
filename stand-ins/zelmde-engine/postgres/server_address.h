// Where the engine's database lives on a server: Host is "server/database"
// (or just "server", for the database "orvel"), Port the server's port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmde_engine::postgres {

inline constexpr const char* kDefaultDatabase = "orvel";

struct ServerAddress {
  std::string host;
  std::uint32_t port = 0;
  std::string database = kDefaultDatabase;
};

// "server/database" (or "server") and the port.
ServerAddress ParseServerHost(std::string_view host, std::uint32_t port);

// libpq's options for a login of `user` at `address` (keep-alives on, so a
// server that vanished is noticed within seconds).
std::vector<std::pair<std::string, std::string>> ConnectOptions(const ServerAddress& address,
                                                                std::string_view user,
                                                                std::string_view password);

}  // namespace zelmde_engine::postgres
