# copy_arena.h is internal to the writer: listed, not installed.
target_sources(ORVELNet PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/copy_arena.h
  ${CMAKE_CURRENT_LIST_DIR}/copy_arena.cc
  ${CMAKE_CURRENT_LIST_DIR}/write_arch.cc)
