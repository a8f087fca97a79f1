# Test code compiled without optimisation in sanitizer builds: the test programs' own code is a small part of
# any run, while optimising the test framework's expanded assertions and mocks takes close to half the build.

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

# After every target is declared: each test program and test-support library (one that links the test
# framework or is named for testing) is built at -O0.
function(quorvel_unoptimised_test_code)
  if(NOT QUORVEL_SANITIZE)
    return()
  endif()
  quorvel_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries MATCHES "GTest::" OR target MATCHES "test")
      target_compile_options(${target} PRIVATE -O0)
    endif()
  endforeach()
endfunction()
