target_sources(ORVELNet PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/event_conn.cc
  ${CMAKE_CURRENT_LIST_DIR}/on_evn_cli_evn.cc)
