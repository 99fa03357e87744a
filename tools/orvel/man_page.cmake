# Run after each link of orvel (cmake -P): orvel(1) made by help2man from
# `orvel --help-all`, with the help's "Exit status:" paragraph as the EXIT
# STATUS section (help2man makes ENVIRONMENT of "Environment:" itself), and
# the bash completion script from `orvel --bash-completion`.
#
#   cmake -DORVEL=bin -DHELP2MAN=prog -DVERSION=v -DMAN=orvel.1 -DCOMPLETION=orvel.bash
#         -P man_page.cmake
execute_process(
  COMMAND ${HELP2MAN} --no-info --help-option=--help-all --version-string=${VERSION}
          "--name=the command-line host of ORVELNet over the local engine" --output=${MAN}
          ${ORVEL}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status})")
endif()
file(READ ${MAN} text)
string(FIND "${text}" ".SS \"Exit status:\"" at)
if(at LESS 0)
  message(FATAL_ERROR "orvel --help-all has no \"Exit status:\" paragraph")
endif()
string(REPLACE ".SS \"Exit status:\"" ".SH \"EXIT STATUS\"" text "${text}")
file(WRITE ${MAN} "${text}")

execute_process(COMMAND ${ORVEL} --bash-completion OUTPUT_FILE ${COMPLETION}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "orvel --bash-completion failed (${status})")
endif()
