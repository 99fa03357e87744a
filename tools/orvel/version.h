// orvel's version: the library's, from the one place the project keeps it.
#pragma once

#include "orvelnet/version.h"

namespace orvel {

inline constexpr const char* kOrvelVersion = ORVELNET_VERSION;

}  // namespace orvel
