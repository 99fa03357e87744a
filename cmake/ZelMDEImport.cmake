# The import library of the real ZelMDE.dll, made from our own list of its
# exports (orvelnet/native/ZelMDE.def). A Windows host links libORVELNet with
# it instead of a stand-in, and ZelMDE.dll is then loaded at start-up.
include_guard(GLOBAL)

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${ORVELNET_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
endif()

set(ORVELNET_ZELMDE_DEF ${PROJECT_SOURCE_DIR}/orvelnet/native/ZelMDE.def)
set(ORVELNET_ZELMDE_IMPORT_LIB ${CMAKE_BINARY_DIR}/libZelMDE.dll.a)

add_custom_command(
  OUTPUT ${ORVELNET_ZELMDE_IMPORT_LIB}
  COMMAND ${CMAKE_DLLTOOL} -d ${ORVELNET_ZELMDE_DEF} -l ${ORVELNET_ZELMDE_IMPORT_LIB} -D ZelMDE.dll
  DEPENDS ${ORVELNET_ZELMDE_DEF}
  COMMENT "Import library of ZelMDE.dll from ZelMDE.def"
  VERBATIM)
add_custom_target(zelmde_import ALL DEPENDS ${ORVELNET_ZELMDE_IMPORT_LIB})

install(FILES ${ORVELNET_ZELMDE_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})

# In-tree users link this; the installed package offers ORVELNet::ZelMDE.
add_library(zelmde_import_library INTERFACE)
target_link_libraries(zelmde_import_library INTERFACE ${ORVELNET_ZELMDE_IMPORT_LIB})
add_dependencies(zelmde_import_library zelmde_import)
