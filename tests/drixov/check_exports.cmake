# Fails unless the shared library LIBRARY defines exactly one dynamic symbol,
# PmOrdinalTable: everything else must stay hidden so that a program's own
# DRIXVOut* functions can never take the place of the library's.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "PmOrdinalTable")
  message(FATAL_ERROR "${LIBRARY} exports: ${names}")
endif()
