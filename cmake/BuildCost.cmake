# Where a sanitizer build spends its time, and what takes it down.
# - Test programs and test-support libraries (those that link the test framework or are named for testing)
#   are compiled without optimisation: their own code is a small part of any run, while optimising the test
#   framework's expanded assertions and mocks takes close to half the build.
# - Every library and program is compiled as unity sources, eight files to a compile (tests sixteen): most
#   of each compile goes on reading the same headers (for tests: the test framework, Boost, JSON and winsim)
#   and instantiating the same templates, and an unoptimised test compile does little else. A file-local
#   name is therefore one name in its whole target. The targets in QUORVEL_SEPARATE_SOURCES keep a compile
#   per file.
# - Tests run with a smaller quarantine of freed memory (16 MB instead of 256 MB): a short run otherwise
#   touches fresh pages for nearly every allocation, and the page faults took a tenth of the tests' time.
#   Options the caller sets come after it and win.

set(QUORVEL_SEPARATE_SOURCES winsim_tool)

# Every target made by the build, in `dir` and below it.
function(quorvel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    quorvel_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# After every target is declared, in sanitizer builds.
function(quorvel_lighten_build)
  if(NOT QUORVEL_SANITIZE)
    return()
  endif()
  # Read by ctest before it starts any test, which inherit its environment.
  set(environment ${CMAKE_BINARY_DIR}/SanitizerEnvironment.cmake)
  file(WRITE ${environment} "set(ENV{ASAN_OPTIONS} \"quarantine_size_mb=16:\$ENV{ASAN_OPTIONS}\")\n")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${environment})
  quorvel_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    set(batch 8)
    if(libraries MATCHES "GTest::" OR target MATCHES "test")
      target_compile_options(${target} PRIVATE -O0)
      set(batch 16)
    endif()
    if(NOT target IN_LIST QUORVEL_SEPARATE_SOURCES)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    endif()
  endforeach()
endfunction()
