# cmake -DHEADER=zelmde.h -DDEF=ZelMDE.def -P CheckZelMDEDef.cmake
# Fails unless the .def file exports exactly the functions the header
# declares: the import library is made from the .def, the calls from the
# header.
file(READ ${HEADER} header_text)
# Declarations read "<result> ZELMDE_CALL Name(": handler typedefs have
# "(ZELMDE_CALL* Name)" and do not match.
string(REGEX MATCHALL "ZELMDE_CALL [A-Za-z_][A-Za-z0-9_]*\\(" declared "${header_text}")
list(TRANSFORM declared REPLACE "ZELMDE_CALL ([A-Za-z0-9_]+)\\(" "\\1")
list(SORT declared)

file(STRINGS ${DEF} def_lines)
set(exported "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(REGEX REPLACE ";.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  elseif(line MATCHES "^EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)

set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
list(LENGTH declared declared_count)
if(declared_count EQUAL 0)
  message(FATAL_ERROR "no ZELMDE_CALL declarations found in ${HEADER}")
endif()
if(missing OR extra)
  message(FATAL_ERROR "ZelMDE.def and zelmde.h differ.\n"
                      "Declared but not exported: ${missing}\n"
                      "Exported but not declared: ${extra}")
endif()
message(STATUS "${declared_count} functions declared and exported")
