// What a step costs in memory: the growth of this process's resident memory
// from the object's making to its highest point since (in the thread
// checker's build, less the checker's shadow of it).
//
//   const winsim::testing::MemoryPeak peak;
//   ... the step ...
//   EXPECT_LT(peak.GrowthBytes(), 8u << 20);
#pragma once

#include <cstdint>

namespace winsim::testing {

class MemoryPeak {
 public:
  // Resets the process's recorded peak and notes what is resident now.
  MemoryPeak();
  // The highest resident size since, less what was resident then.
  std::uint64_t GrowthBytes() const;

 private:
  std::uint64_t start_ = 0;
};

}  // namespace winsim::testing
