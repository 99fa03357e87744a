# Runs the Windows test programs of a cross build under wine. Each build
# directory gets its own wine prefix, made on first use, so builds and CI runs
# never share or depend on a user's ~/.wine. Test discovery happens when ctest
# runs (PRE_TEST), so building needs no wine at all.
include_guard(GLOBAL)

# Needs no wine: every program and static library of the build is checked for
# unwind entries that would let an exception abort the program (see
# cmake/check_unwind_tables.sh). ctest runs it once everything is built.
find_program(ORVELNET_BASH NAMES bash REQUIRED)
add_test(NAME MinGW.UnwindTables
         COMMAND ${ORVELNET_BASH} ${CMAKE_CURRENT_LIST_DIR}/check_unwind_tables.sh ${CMAKE_OBJDUMP}
                 ${CMAKE_BINARY_DIR})

find_program(ORVELNET_WINE NAMES wine wine-stable DOC "wine, to run the Windows tests")
if(NOT ORVELNET_WINE)
  message(WARNING "wine not found: the Windows tests build but cannot run "
                  "(Debian: dpkg --add-architecture i386; apt-get install wine wine32)")
  return()
endif()
find_program(ORVELNET_WINEBOOT NAMES wineboot DOC "wineboot, to make the wine prefix")

set(ORVELNET_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix
    CACHE PATH "wine prefix the Windows tests run in")

# See wine_keeper.cc: without it every test pays wine's session start-up.
add_executable(wine_keeper ${CMAKE_CURRENT_LIST_DIR}/wine_keeper.cc)
target_link_libraries(wine_keeper PRIVATE orvelnet_warnings)
set_target_properties(wine_keeper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(ORVELNET_WINE_KEEPER ${CMAKE_BINARY_DIR}/wine_keeper.exe)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)

# Targets made after this point inherit it as their CROSSCOMPILING_EMULATOR;
# add_test and gtest_discover_tests run the programs through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
