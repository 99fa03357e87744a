// orvel's version: the library's ORVELNET_VERSION where the library's
// version header exists, else the project version that the build passes in.
#pragma once

#if __has_include("orvelnet/version.h")
#include "orvelnet/version.h"
#endif

namespace orvel {

#if defined(ORVELNET_VERSION)
inline constexpr const char* kOrvelVersion = ORVELNET_VERSION;
#else
inline constexpr const char* kOrvelVersion = ORVEL_PROJECT_VERSION;
#endif

}  // namespace orvel
