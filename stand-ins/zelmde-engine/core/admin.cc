#include "stand-ins/zelmde-engine/core/admin.h"

#include <string>

namespace zelmde_engine {

std::string_view RoleName(Role role) noexcept {
  switch (role) {
    case Role::Reader:
      return "reader";
    case Role::Writer:
      return "writer";
    case Role::Admin:
      return "admin";
  }
  return "reader";
}

Role ParseRole(std::string_view name) {
  for (Role role : kRoles) {
    if (name == RoleName(role)) return role;
  }
  throw AdminError("unknown role " + std::string(name) + " (reader, writer or admin)");
}

}  // namespace zelmde_engine
