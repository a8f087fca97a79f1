/*
 * Keeps the run's exit code in two atomics.
 */
#include "controller/RunExitCode.h"

#include <atomic>

namespace TrelisInstaller {
namespace {

std::atomic<bool> recorded{false};
std::atomic<InstallerExitCode> recordedCode{InstallerExitCode::Success};

}  // namespace

void SetRunExitCode(InstallerExitCode code) {
  // Stored before the flag, so a reader that sees the flag set also finds a code.
  recordedCode.store(code);
  recorded.store(true);
}

std::optional<InstallerExitCode> GetRunExitCode() {
  if (!recorded.load()) return std::nullopt;
  return recordedCode.load();
}

}  // namespace TrelisInstaller
