# Where a sanitizer build spends its time, and what takes it down.
# - Test programs and test-support libraries (those that link the test framework or are named for testing)
#   are compiled without optimisation: their own code is a small part of any run, while optimising the test
#   framework's expanded assertions and mocks takes close to half the build.
# - The product's libraries and programs are compiled as unity sources, eight files to a compile: most of
#   each compile goes on reading the same headers. The targets in QUORVEL_SEPARATE_SOURCES keep a compile
#   per file, and the files in QUORVEL_SEPARATE_FILES a compile of their own, as they give file-local
#   helpers names that other files of their target use too.

set(QUORVEL_SEPARATE_SOURCES winsim_tool)
# Files compiled on their own inside a unity target: each gives a file-local helper a name that another file
# of its target uses too.
set(QUORVEL_SEPARATE_FILES)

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
  quorvel_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries MATCHES "GTest::" OR target MATCHES "test")
      target_compile_options(${target} PRIVATE -O0)
    elseif(NOT target IN_LIST QUORVEL_SEPARATE_SOURCES)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      get_target_property(sources ${target} SOURCES)
      get_target_property(folder ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
        file(RELATIVE_PATH file ${PROJECT_SOURCE_DIR} ${path})
        if(file IN_LIST QUORVEL_SEPARATE_FILES)
          set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
