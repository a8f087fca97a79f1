#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine_heap.h"

namespace {

constexpr std::uintptr_t kHugePage = 2u << 20;

bool HugePagesOffered() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(setting, modes);
  return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// Whether the mapping that holds `address` may be backed by huge pages.
bool HugePageEligible(std::uintptr_t address) {
  std::ifstream maps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = address >= from && address < to;
    } else if (inside && line.starts_with("THPeligible:")) {
      return line.find('1') != std::string::npos;
    }
  }
  return false;
}

// Leaves the heap's top nearly empty, so that the next large block grows the heap.
void UseUpTop() {
  for (int i = 0; i < 10000 && mallinfo2().keepcost > (16u << 10); ++i)
    if (!std::malloc(std::min<std::size_t>(mallinfo2().keepcost - (8u << 10), 64u << 10))) return;
}

// In a child process: whether the heap's top, after the reservation, begins at a 2 MiB boundary in memory
// advised for huge pages. The heap's end is first put 4 KiB past a boundary, where up to 2 MiB below the
// next one would otherwise be handed out page by page.
int ReservedTopIsHuge() {
  UseUpTop();
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  sbrk(static_cast<intptr_t>(((end + kHugePage - 1) & ~(kHugePage - 1)) + 4096 - end));
  msiexec::ReserveEngineHeap();
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(sbrk(0)) - mallinfo2().keepcost;
  return top % kHugePage == 0 && HugePageEligible(top) ? 0 : 1;
}

TEST(EngineHeapTest, BlocksAreCutFromHugePagesRightAfterTheReservation) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's allocator stands in for the heap";
#endif
  if (!HugePagesOffered()) GTEST_SKIP() << "the host offers no transparent huge pages";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(ReservedTopIsHuge());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
