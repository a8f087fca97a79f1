// When an operation of the engine is given up before its end: its requester
// stopped waiting (another thread sets `flag`), or its deadline passed. Long
// work asks now and then and ends where it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace html {

struct GiveUp {
  const std::atomic<bool>* flag = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;

  bool Now() const {
    return (flag && flag->load(std::memory_order_relaxed)) ||
           (deadline && std::chrono::steady_clock::now() >= *deadline);
  }
};

}  // namespace html
