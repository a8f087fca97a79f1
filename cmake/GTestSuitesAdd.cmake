# Run by ctest: writes to CTEST_FILE one test per plain suite of TEST_EXECUTABLE (a suite without a "/" in
# its name and not in the comma-separated PER_CASE) and per parameterised suite in the comma-separated
# ROWS_TOGETHER, which runs the suite's tests in one process. The test is named "<TEST_PROGRAM>/<suite>":
# programs may hold suites of one name. The suites it adds a test for are listed in <TEST_PROGRAM>_SUITE_TESTS.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests WORKING_DIRECTORY "${TEST_WORKING_DIR}" TIMEOUT 60
                OUTPUT_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}")
endif()
string(REPLACE "\n" ";" lines "${output}")
string(REPLACE "," ";" per_case "${PER_CASE}")
string(REPLACE "," ";" together "${ROWS_TOGETHER}")
set(script "")
set(suites "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([A-Za-z0-9_/]+)\\.$")
    continue()
  endif()
  set(suite ${CMAKE_MATCH_1})
  if(suite IN_LIST together OR (NOT suite MATCHES "/" AND NOT suite IN_LIST per_case))
    set(name "${TEST_PROGRAM}/${suite}")
    string(APPEND script "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==])\n")
    list(APPEND suites ${suite})
  endif()
endforeach()
string(APPEND script "set([==[${TEST_PROGRAM}_SUITE_TESTS]==] [==[${suites}]==])\n")
file(WRITE "${CTEST_FILE}" "${script}")
