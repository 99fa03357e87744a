# block.h is internal to the operations that run blocks: listed, not installed.
target_sources(ORVELNet PRIVATE ${CMAKE_CURRENT_LIST_DIR}/block.h)
target_sources(ORVELNet PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES
  ${CMAKE_CURRENT_LIST_DIR}/zelmde.h
  ${CMAKE_CURRENT_LIST_DIR}/zelmde_layout.h)
