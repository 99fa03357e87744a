// The Windows API for the client's few system calls (the zone's offset, the
// password wipe), without the min/max macros and the rarely used headers.
// Empty elsewhere.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
