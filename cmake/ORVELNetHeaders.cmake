# orvelnet_stand_in_headers(TARGET HEADER...): the public headers of a
# stand-in (paths relative to its folder), installed under
# <include>/orvelnet/<its folder>/ and included by that name,
# "orvelnet/stand-ins/orvel-base/orvel_base.h", with <include> alone on the
# include path: the installed package puts no generic folder names (client/,
# stand-ins/) on a consumer's path.
#
# In the build tree the sources keep their own names ("stand-ins/..." from
# the source root), and a forwarding header in <build>/generated/orvelnet/
# gives each public header its installed name too, so a host program (such as
# examples/) and the headers' own includes of each other read the same in
# and out of the tree.
function(orvelnet_stand_in_headers target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(header IN LISTS ARGN)
    get_filename_component(subfolder ${header} DIRECTORY)
    install(FILES ${header}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvelnet/${folder}/${subfolder})
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/orvelnet/${folder}/${header}
         CONTENT "// The build tree's name for ${folder}/${header} as installed.\n#include \"${folder}/${header}\"\n"
         @ONLY)
  endforeach()
  target_sources(${target} PRIVATE ${ARGN})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endfunction()
