// The engine's administration (stand-ins/zelmde-engine/core/admin.h) of the
// database that orvel's connection options name: the file of --db, or the
// server of --host and --port with the login --user. orvel never picks a
// backend itself.
#pragma once

#include <memory>
#include <string_view>

#include "stand-ins/zelmde-engine/core/admin.h"
#include "tools/orvel/connection.h"

namespace orvel {

// The administration as `options` names it, logged in (on a server) with
// `password`, which it copies and wipes when it goes. Connects to nothing
// yet. Its calls throw zelmde_engine::AdminError.
std::unique_ptr<zelmde_engine::Administration> AdministrationOf(const ConnectionOptions& options,
                                                                std::string_view password);

}  // namespace orvel
