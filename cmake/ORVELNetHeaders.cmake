# orvelnet_stand_in_headers(TARGET HEADER...): the public headers of a
# stand-in (paths relative to its folder, or absolute), installed under
# <include>/orvelnet/ at their place in the source tree and included by that
# name, "orvelnet/stand-ins/orvel-base/orvel_base.h", with <include> alone on
# the include path: the installed package puts no generic folder names
# (client/, stand-ins/, port/) on a consumer's path.
#
# In the build tree the sources keep their own names ("stand-ins/..." from
# the source root), and a forwarding header in <build>/generated/orvelnet/
# gives each public header its installed name too, so a host program (such as
# examples/) and the headers' own includes of each other read the same in
# and out of the tree.
function(orvelnet_stand_in_headers target)
  foreach(header IN LISTS ARGN)
    get_filename_component(path ${header} ABSOLUTE)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${path})
    get_filename_component(folder ${name} DIRECTORY)
    install(FILES ${path} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvelnet/${folder})
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/orvelnet/${name}
         CONTENT "// The build tree's name for ${name} as installed.\n#include \"${name}\"\n"
         @ONLY)
  endforeach()
  target_sources(${target} PRIVATE ${ARGN})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endfunction()
