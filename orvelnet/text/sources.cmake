# Conversion between UTF-16 texts and the system's ANSI code page.
target_sources(ORVELNet PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ansi.cc
  ${CMAKE_CURRENT_LIST_DIR}/ascii.h
  ${CMAKE_CURRENT_LIST_DIR}/platform.h
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cc
  ${CMAKE_CURRENT_LIST_DIR}/utf8.h)
if(WIN32)
  target_sources(ORVELNet PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ansi_windows.cc)
else()
  target_sources(ORVELNet PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ansi_posix.cc)
endif()
target_sources(ORVELNet PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES
  ${CMAKE_CURRENT_LIST_DIR}/ansi.h)
