// The suites that a test program's registration names THREADED (cmake/GTestSuites.cmake), and the program's
// name. The build writes their definitions for each test program from its registration.
#pragma once

#include <span>
#include <string_view>

namespace threadcensus {

std::span<const std::string_view> ThreadedSuites();
std::string_view TestProgram();

}  // namespace threadcensus
