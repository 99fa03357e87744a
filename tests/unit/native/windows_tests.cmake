# Windows-only checks of the native boundary (included by tests/CMakeLists.txt
# in the MinGW build).

# The library over nothing but libZelMDE.dll.a and the host stand-in; the whole
# archive is linked so an export missing from ZelMDE.def fails the build even
# if this small program does not reach the function that calls it.
add_executable(zelmde_import_link ${CMAKE_CURRENT_LIST_DIR}/windows_import_link.cc)
target_link_libraries(zelmde_import_link PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,ORVELNet>"
                                                 zelmde_import_library orvel_base orvelnet_warnings)

# ZelMDE.def and zelmde.h name the same functions.
add_test(NAME native.ZelMDEDefMatchesHeader
         COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/orvelnet/native/zelmde.h
                 -DDEF=${PROJECT_SOURCE_DIR}/orvelnet/native/ZelMDE.def -P
                 ${PROJECT_SOURCE_DIR}/cmake/CheckZelMDEDef.cmake)
