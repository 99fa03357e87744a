/*
 * Maps connection options and a password to the login from which the engine makes its
 * administration.
 */
#include "tools/orvel/administration.h"

#include <cstdint>
#include <string>

namespace orvel {

std::unique_ptr<zelmde_engine::Administration> AdministrationOf(const ConnectionOptions& options,
                                                                std::string_view password) {
  zelmde_engine::AdminLogin login;
  // Without the clamp, a port of -1 would wrap to 4294967295 and select the server host below.
  login.port = static_cast<std::uint32_t>(options.port > 0 ? options.port : 0);
  login.host = login.port > 0 ? options.host : options.db.string();
  login.user = options.user;
  login.password.assign(password);
  return zelmde_engine::AdministrationFor(std::move(login));
}

}  // namespace orvel
