# The in-memory table model and DateTime.
target_sources(ORVELNet PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cell_types.cc
  ${CMAKE_CURRENT_LIST_DIR}/column_store.cc
  ${CMAKE_CURRENT_LIST_DIR}/data_table.cc
  ${CMAKE_CURRENT_LIST_DIR}/date_time.cc
  ${CMAKE_CURRENT_LIST_DIR}/numeric.h)
target_sources(ORVELNet PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES
  ${CMAKE_CURRENT_LIST_DIR}/cell_types.h
  ${CMAKE_CURRENT_LIST_DIR}/column_store.h
  ${CMAKE_CURRENT_LIST_DIR}/data_table.h
  ${CMAKE_CURRENT_LIST_DIR}/date_time.h)
