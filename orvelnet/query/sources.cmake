target_sources(ORVELNet PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/create_data.cc
  ${CMAKE_CURRENT_LIST_DIR}/get_data_table.cc
  ${CMAKE_CURRENT_LIST_DIR}/proc_query.cc
  ${CMAKE_CURRENT_LIST_DIR}/proc_query_period.cc
  ${CMAKE_CURRENT_LIST_DIR}/result_array.h
  ${CMAKE_CURRENT_LIST_DIR}/sql_query.cc
  ${CMAKE_CURRENT_LIST_DIR}/value_type.h)
