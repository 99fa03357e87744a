# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
#
# The posix thread model variant of the compiler is used so that std::thread
# and std::mutex exist. Programs are linked fully static (libgcc, libstdc++,
# winpthread), so wine runs them without any MinGW DLL beside them. Tests run
# under wine: see cmake/WineEmulator.cmake, which the top-level CMakeLists
# includes when it sees this cross build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ORVELNET_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVELNET_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVELNET_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVELNET_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${ORVELNET_MINGW_TRIPLE}-dlltool)

# Libraries and headers of the target only; tools of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVELNET_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# -msse2 -mfpmath=sse: double arithmetic in IEEE double precision, as on every
# 64-bit target. The default x87 unit keeps 80-bit intermediates, so a
# computation such as the date-time to Unix seconds conversion could truncate
# to a different whole second on 32-bit Windows than elsewhere.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
