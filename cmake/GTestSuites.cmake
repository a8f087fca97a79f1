# Tests of a program registered with ctest one suite at a time: each plain suite runs in one process, which
# saves a program start per test where tests take less time than the start; each value- or type-parameterised
# suite keeps a test per row, so that rows that start processes still run side by side. Suites whose tests
# need a process each (state the product keeps once per process: the options, a popup shown once, crash
# handlers, the DPI awareness), or take long enough to be worth running side by side, are named after
# PER_CASE and keep a test per test. Parameterised suites whose rows start no process and end within the
# program's start-up time are named after ROWS_TOGETHER and run their rows in one process.
#
#   quorvel_discover_suites(<target> [PER_CASE <suite>...] [ROWS_TOGETHER <prefix>/<suite>...])

set(QUORVEL_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesAdd.cmake)

function(quorvel_discover_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PER_CASE;ROWS_TOGETHER")
  set(filter "*/*")
  foreach(suite IN LISTS arg_PER_CASE)
    string(APPEND filter ":${suite}.*")
  endforeach()
  set(separator "-")
  foreach(suite IN LISTS arg_ROWS_TOGETHER)
    string(APPEND filter "${separator}${suite}.*")
    set(separator ":")
  endforeach()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "${filter}")
  string(REPLACE ";" "," per_case "${arg_PER_CASE}")
  string(REPLACE ";" "," together "${arg_ROWS_TOGETHER}")
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  # Listed again at the next ctest run after each configuration, which may have changed the lists.
  file(REMOVE ${ctest_file})
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  if(\"$<TARGET_FILE:${target}>\" IS_NEWER_THAN \"${ctest_file}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -D \"TEST_EXECUTABLE=$<TARGET_FILE:${target}>\"
                            -D \"TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}\" -D \"CTEST_FILE=${ctest_file}\"
                            -D \"PER_CASE=${per_case}\" -D \"ROWS_TOGETHER=${together}\"
                            -D \"TEST_PROGRAM=${target}\"
                            -P \"${QUORVEL_SUITES_SCRIPT}\" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      add_test(${target}_NOT_LISTED ${target}_NOT_LISTED)
    endif()
  endif()
  include(\"${ctest_file}\" OPTIONAL)
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
