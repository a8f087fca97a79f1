#include <winsim/testing/memory_peak.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace winsim::testing {
namespace {

// A "Vm...:  <n> kB" line of /proc/self/status, in bytes.
std::uint64_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

}  // namespace

MemoryPeak::MemoryPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the resident size
  start_ = StatusBytes("VmRSS");
}

std::uint64_t MemoryPeak::GrowthBytes() const {
  const std::uint64_t peak = StatusBytes("VmHWM");
  const std::uint64_t growth = peak > start_ ? peak - start_ : 0;
  // The thread checker keeps a shadow of about the same size beside each page the program touches.
#if defined(__SANITIZE_THREAD__)
  return growth / 2;
#else
  return growth;
#endif
}

}  // namespace winsim::testing
