#include "version/RunOutcome.h"

#include <mutex>

namespace {

std::mutex outcomeLock;
std::optional<InstallerExitCode> outcome;

bool IsFailure(InstallerExitCode code) {
  return !IsSuccessExitCode(code) && code != InstallerExitCode::ModuleUpToDate;
}

}  // namespace

void SettleRunOutcome(InstallerExitCode code) {
  const std::lock_guard lock(outcomeLock);
  if (outcome && IsFailure(*outcome)) return;
  outcome = code;
}

void ReopenRunOutcome() {
  const std::lock_guard lock(outcomeLock);
  outcome.reset();
}

std::optional<InstallerExitCode> SettledRunOutcome() {
  const std::lock_guard lock(outcomeLock);
  return outcome;
}

int EndRunOutcome(int returned) {
  const std::lock_guard lock(outcomeLock);
  if (!outcome || !IsFailure(*outcome)) {
    // What the entry returned replaces a settled success only when it is a failure.
    if (!outcome || IsFailure(static_cast<InstallerExitCode>(returned)))
      outcome = static_cast<InstallerExitCode>(returned);
  }
  return ExitCodeNumber(*outcome);
}
