# GoogleTest built from Debian's sources (package googletest) inside this
# build. Debian's libgtest-dev holds host libraries only, so the Windows cross
# build and the -m32 build compile their own. find_package(GTest) anywhere in
# the tree then resolves to these targets (GTest::gtest, GTest::gtest_main,
# GTest::gmock, GTest::gmock_main) instead of searching the system.
include_guard(GLOBAL)

set(ORVELNET_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources to build for cross and 32-bit builds")
if(NOT EXISTS ${ORVELNET_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${ORVELNET_GOOGLETEST_SOURCE_DIR}; "
                      "install the Debian package googletest")
endif()

# Embedded: nothing of GoogleTest is installed with our package.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)

include(FetchContent)
FetchContent_Declare(GTest SOURCE_DIR ${ORVELNET_GOOGLETEST_SOURCE_DIR} SYSTEM
                     OVERRIDE_FIND_PACKAGE)
FetchContent_MakeAvailable(GTest)
