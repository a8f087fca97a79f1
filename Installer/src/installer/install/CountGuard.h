// A running worker counted for the scope of its body.
#pragma once

#include <atomic>

namespace TrelisInstaller {

// Counts a worker for its scope; `enter` false takes over a count made before.
struct CountGuard {
  std::atomic<int>& count;
  explicit CountGuard(std::atomic<int>& c, bool enter = true) : count(c) {
    if (enter) ++count;
  }
  ~CountGuard() { --count; }
  CountGuard(const CountGuard&) = delete;
  CountGuard& operator=(const CountGuard&) = delete;
};

}  // namespace TrelisInstaller
