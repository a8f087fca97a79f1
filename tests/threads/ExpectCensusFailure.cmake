# Run by ctest: runs PROGRAM with --gtest_filter=FILTER and passes when the program fails and says MESSAGE.
execute_process(COMMAND "${PROGRAM}" "--gtest_filter=${FILTER}" OUTPUT_VARIABLE output ERROR_VARIABLE output
                RESULT_VARIABLE result)
if(result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} passed ${FILTER}:\n${output}")
endif()
string(FIND "${output}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} failed ${FILTER} without saying \"${MESSAGE}\":\n${output}")
endif()
