# Tests of a program registered with ctest one suite at a time: each plain suite runs in one process, which
# saves a program start per test where tests take less time than the start; each value- or type-parameterised
# suite keeps a test per row, so that rows that start processes still run side by side. Suites whose tests
# need a process each (state the product keeps once per process: the options, a popup shown once, crash
# handlers, the DPI awareness), or take long enough to be worth running side by side, are named after
# PER_CASE and keep a test per test. Parameterised suites whose rows start no process and end within the
# program's start-up time are named after ROWS_TOGETHER and run their rows in one process.
#
# Suites whose tests start threads are named after THREADED: their tests carry the label "threads", which the
# thread checker's build runs (`ctest -L threads`). Each suite named here that the program does not hold, or
# that the thread checker's build leaves out of it, adds a failing test "<target>/<suite>.IsNamedButRunsNoTest".
# Outside the thread checker's build every test program counts the threads it starts (tests/threads/): a test
# of a suite that starts one and is not named THREADED fails and says so.
#
#   quorvel_discover_suites(<target> [PER_CASE <suite>...] [ROWS_TOGETHER <prefix>/<suite>...]
#                           [THREADED <suite>...] [TESTS <suite>.<name>...])
#
# A program whose tests are registered otherwise (gtest_discover_tests) names its threaded suites with
# quorvel_check_threads(<target> [THREADED <suite>...] [TESTS <suite>.<name>...]) after the registration.
# TESTS are the program's tests added by hand (add_test), each named after the suite it runs.

set(QUORVEL_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesAdd.cmake)

function(quorvel_discover_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PER_CASE;ROWS_TOGETHER;THREADED;TESTS")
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
      set(${target}_NOT_LISTED TRUE)
    endif()
  endif()
  include(\"${ctest_file}\" OPTIONAL)
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  # The thread checker's build leaves out the files of the other suites, and with them their names.
  set(named ${arg_THREADED})
  if(NOT QUORVEL_TSAN)
    list(APPEND named ${arg_PER_CASE} ${arg_ROWS_TOGETHER})
  endif()
  quorvel_check_threads(${target} THREADED ${arg_THREADED} NAMED ${named} TESTS ${arg_TESTS})
endfunction()

# After the tests of the ctest include files of the test program `target` are known, labels those of the
# THREADED suites; a name among THREADED or NAMED that no test of the program runs adds a failing test.
function(quorvel_check_threads target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "THREADED;NAMED;TESTS")
  set_property(TARGET ${target} APPEND PROPERTY QUORVEL_THREADED_SUITES ${arg_THREADED})
  if(arg_THREADED)
    set_property(GLOBAL APPEND PROPERTY QUORVEL_THREADED_PROGRAMS ${target})
  endif()
  list(APPEND arg_NAMED ${arg_THREADED})
  list(REMOVE_DUPLICATES arg_NAMED)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_threads_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"# ctest reads these files under CMake's oldest policies, which have no IN_LIST.
set(threaded [==[${arg_THREADED}]==])
set(named [==[${arg_NAMED}]==])
set(by_hand [==[${arg_TESTS}]==])
if(NOT EXISTS \"$<TARGET_FILE:${target}>\")
  if(threaded)
    set_tests_properties(${target}_NOT_BUILT PROPERTIES LABELS threads)
  endif()
  return()
endif()
if(threaded AND DEFINED ${target}_NOT_LISTED)
  set_tests_properties(${target}_NOT_LISTED PROPERTIES LABELS threads)
endif()
# The tests of gtest_discover_tests are named <suite>.<test>..., those of the suites' script <target>/<suite>.
set(tests)
set(suites)
foreach(test IN LISTS ${target}_TESTS)
  string(REGEX MATCH \"^[^.]+\" suite \"\${test}\")
  list(APPEND tests \"\${test}\")
  list(APPEND suites \"\${suite}\")
endforeach()
foreach(suite IN LISTS ${target}_SUITE_TESTS)
  list(APPEND tests \"${target}/\${suite}\")
  list(APPEND suites \"\${suite}\")
endforeach()
foreach(test IN LISTS by_hand)
  string(REGEX MATCH \"^[^.]+\" suite \"\${test}\")
  list(APPEND tests \"\${test}\")
  list(APPEND suites \"\${suite}\")
endforeach()
foreach(test suite IN ZIP_LISTS tests suites)
  list(FIND threaded \"\${suite}\" at)
  if(at GREATER -1)
    set_tests_properties(\"\${test}\" PROPERTIES LABELS threads)
  endif()
endforeach()
foreach(suite IN LISTS named)
  list(FIND suites \"\${suite}\" at)
  if(at EQUAL -1)
    add_test(\"${target}/\${suite}.IsNamedButRunsNoTest\" \"${CMAKE_COMMAND}\" -E false)
    list(FIND threaded \"\${suite}\" at)
    if(at GREATER -1)
      set_tests_properties(\"${target}/\${suite}.IsNamedButRunsNoTest\" PROPERTIES LABELS threads)
    endif()
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# After every target is declared: the target thread_checked_tests makes the programs of the threaded suites
# (all that `ctest -L threads` runs).
function(quorvel_gather_threaded_tests)
  get_property(programs GLOBAL PROPERTY QUORVEL_THREADED_PROGRAMS)
  add_custom_target(thread_checked_tests)
  if(programs)
    add_dependencies(thread_checked_tests ${programs})
  endif()
endfunction()

# Whether the program `target` links the test framework, itself or through the libraries it links.
function(quorvel_links_test_framework target out)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^GTest::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${item} TYPE)
    get_target_property(libraries ${item} INTERFACE_LINK_LIBRARIES)
    if(libraries)
      list(APPEND pending ${libraries})
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libraries ${item} LINK_LIBRARIES)
      if(libraries)
        list(APPEND pending ${libraries})
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# After every target is declared, outside the thread checker's build: every program that links the test
# framework takes the census of threads (tests/threads/) and the THREADED suites of its registration (none if
# it has none), so that no suite that starts a thread is left out of the thread checker's build unnoticed.
function(quorvel_census_threads)
  if(QUORVEL_TSAN)
    return()
  endif()
  quorvel_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    quorvel_links_test_framework(${target} links)
    if(NOT links)
      continue()
    endif()
    get_target_property(threaded ${target} QUORVEL_THREADED_SUITES)
    if(NOT threaded)
      set(threaded)
    endif()
    list(REMOVE_DUPLICATES threaded)
    list(LENGTH threaded count)
    list(TRANSFORM threaded PREPEND "\"")
    list(TRANSFORM threaded APPEND "\"")
    string(REPLACE ";" ", " threaded "${threaded}")
    set(source ${CMAKE_BINARY_DIR}/thread_census/${target}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT
"// Written by the build from the registration of ${target}.
#include <array>

#include \"ThreadedSuites.h\"

namespace threadcensus {
namespace {

constexpr std::array<std::string_view, ${count}> threaded{${threaded}};

}  // namespace

std::span<const std::string_view> ThreadedSuites() { return threaded; }

std::string_view TestProgram() { return \"${target}\"; }

}  // namespace threadcensus
")
    target_sources(${target} PRIVATE ${source})
    # Its own include folder: the program's other files keep their compile line.
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
                                INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/tests/threads)
    target_link_libraries(${target} PRIVATE quorvel_thread_census)
  endforeach()
endfunction()
