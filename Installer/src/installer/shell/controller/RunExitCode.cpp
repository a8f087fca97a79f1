#include "controller/RunExitCode.h"

#include <atomic>

namespace TrelisInstaller {
namespace {

std::atomic<bool> settled{false};
std::atomic<int> settledCode{0};

}  // namespace

void SetRunExitCode(int code) {
  settledCode = code;
  settled = true;
}

std::optional<int> GetRunExitCode() {
  if (!settled) return std::nullopt;
  return settledCode.load();
}

}  // namespace TrelisInstaller
