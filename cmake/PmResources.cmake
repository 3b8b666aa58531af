# The resource compiler step: pm_add_resources(<target> <type> <id> <file> ...)
# builds each file into <target> as resource (type, id) and exports the table
# PmResourceTable that DosGetResource reads. Types are the platform's numbers
# (1 = RT_POINTER for icons).
set(PM_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/PmResourcesGenerate.cmake)

function(pm_add_resources target)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR rem "${n} % 3")
  if(n EQUAL 0 OR NOT rem EQUAL 0)
    message(FATAL_ERROR "pm_add_resources(${target} <type> <id> <file> ...): give triples")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(files)
  set(triples)
  while(args)
    list(POP_FRONT args type id file)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND files ${file})
    list(APPEND triples "${type}:${id}:${file}")
  endwhile()
  string(REPLACE ";" "|" triples "${triples}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DENTRIES=${triples} -DOUT=${out} -P ${PM_RESOURCES_SCRIPT}
    DEPENDS ${files} ${PM_RESOURCES_SCRIPT}
    COMMENT "Building resources into ${target}")
  target_sources(${target} PRIVATE ${out})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()
