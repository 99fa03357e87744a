# ORVELNet::Local: the library with the local engine as its ZelMDE and the
# stand-in as its ORVEL.Base, in the order a static link needs (the library
# first, then what it calls). One name for a host program to link.
add_library(orvelnet_local INTERFACE)
add_library(ORVELNet::Local ALIAS orvelnet_local)
set_target_properties(orvelnet_local PROPERTIES EXPORT_NAME Local)
target_link_libraries(orvelnet_local INTERFACE ORVELNet zelmde_engine orvel_base)
install(TARGETS orvelnet_local EXPORT ORVELNetTargets)
