# Where a sanitizer build spends its time, and what takes it down.
# - Test programs and test-support libraries (those that link the test framework or are named for testing)
#   are compiled without optimisation: their own code is a small part of any run, while optimising the test
#   framework's expanded assertions and mocks takes close to half the build. Their locals are not poisoned
#   outside their scopes (a tenth of each test compile, spent on the assertions' temporaries); every other
#   address and undefined-behaviour check stays in them, and the product keeps all of its checks.
# - Every library and program is compiled as unity sources, sixteen files to a compile: most of each
#   compile goes on reading the same headers (for tests: the test framework, Boost, JSON and winsim) and
#   instantiating the same templates, and an unoptimised test compile does little else. A file-local
#   name is therefore one name in its whole target.
# - The thread checker's build is lightened the same way; its tests read the reports it is told to ignore
#   from cmake/tsan.supp. Its test programs are made of the files of the suites it runs (the THREADED suites
#   of cmake/GTestSuites.cmake): the files of their other suites are added in the address checker's build
#   only.
# - Tests run with a smaller quarantine of freed memory (16 MB instead of 256 MB): a short run otherwise
#   touches fresh pages for nearly every allocation, and the page faults took a tenth of the tests' time.
#   Options the caller sets come after it and win.
# - Targets that use the test framework share one precompiled header of it, JSON and the standard library:
#   reading those took a third of each test compile. They are compiled with the same options (programs as
#   position-independent as the libraries), and a header compiled with other macros or options is refused
#   with an error, not silently.
# - The programs that tests start thousands of times (the machine's tools, the installer and its probes) take
#   the cryptography, SQLite and HTML parser libraries from their archives, as shipped programs do: the loader
#   spent half of its time at each start relocating the shared ones. The C++ runtime stays shared, so that
#   the address checker still sees its allocations and exceptions.

set(QUORVEL_TEST_OPTIONS -O0)
if(QUORVEL_SANITIZE)
  list(APPEND QUORVEL_TEST_OPTIONS -fno-sanitize-address-use-after-scope)
endif()

# Links TARGET, a program of the address checker's build, with those archives (after its objects whatever
# their place on the line, as the linker used here resolves archives).
function(quorvel_link_archives target)
  if(QUORVEL_SANITIZE)
    target_link_options(${target} PRIVATE "SHELL:-Wl,-Bstatic -lcrypto -lsqlite3 -lgumbo -Wl,-Bdynamic")
  endif()
endfunction()

# Adds to the test program TARGET the files of suites that the thread checker's build does not run.
function(quorvel_add_unthreaded_tests target)
  if(NOT QUORVEL_TSAN)
    target_sources(${target} PRIVATE ${ARGN})
  endif()
endfunction()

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

# The precompiled header every test compile starts from.
function(quorvel_add_test_headers target)
  set(source ${CMAKE_BINARY_DIR}/${target}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Compiled only to precompile the tests' common headers.\n")
  add_library(${target} OBJECT ${source})
  target_link_libraries(${target} PRIVATE GTest::gmock nlohmann_json::nlohmann_json)
  target_compile_options(${target} PRIVATE ${QUORVEL_TEST_OPTIONS})
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <chrono> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional>
    <set> <sstream> <string> <thread> <vector>)
endfunction()

# After every target is declared, in sanitizer builds.
function(quorvel_lighten_build)
  if(NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN)
    return()
  endif()
  set(test_headers quorvel_test_headers)
  quorvel_add_test_headers(${test_headers})
  # Read by ctest before it starts any test, which inherit its environment.
  set(environment ${CMAKE_BINARY_DIR}/SanitizerEnvironment.cmake)
  if(QUORVEL_SANITIZE)
    file(WRITE ${environment} "set(ENV{ASAN_OPTIONS} \"quarantine_size_mb=16:\$ENV{ASAN_OPTIONS}\")\n")
  else()
    # A report ends its process at once: a program run through winsim records its own exit code before the
    # checker could change it at the end, so a report would otherwise leave the test passing.
    file(WRITE ${environment} "set(ENV{TSAN_OPTIONS} \"halt_on_error=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp:\$ENV{TSAN_OPTIONS}\")\n")
    # GLib's slice allocator (under the MSI engine) hands memory blocks between threads through magazines
    # behind locks the checker does not see, so a block reused by another thread looked like a race, with no
    # GLib frame to name it by when the library has no symbols. GLib takes its blocks from malloc instead.
    file(APPEND ${environment} "set(ENV{G_SLICE} always-malloc)\n")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${environment})
  quorvel_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR target STREQUAL test_headers)
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries MATCHES "GTest::" OR target MATCHES "test")
      target_compile_options(${target} PRIVATE ${QUORVEL_TEST_OPTIONS})
    endif()
    if(libraries MATCHES "GTest::")
      target_compile_options(${target} PRIVATE -fPIC)
      target_precompile_headers(${target} REUSE_FROM ${test_headers})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endforeach()
endfunction()
