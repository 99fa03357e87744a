target_sources(ORVELNet PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/handlers.cc
  ${CMAKE_CURRENT_LIST_DIR}/orvel_net.cc
  ${CMAKE_CURRENT_LIST_DIR}/session.cc
  ${CMAKE_CURRENT_LIST_DIR}/session_texts.h
  ${CMAKE_CURRENT_LIST_DIR}/unix_time.cc)
target_sources(ORVELNet PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES
  ${CMAKE_CURRENT_LIST_DIR}/handlers.h
  ${CMAKE_CURRENT_LIST_DIR}/orvel_net.h
  ${CMAKE_CURRENT_LIST_DIR}/unix_time.h)
