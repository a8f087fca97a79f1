#include "step_trap.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include <winsim/machine.h>

namespace winsim::msi {
namespace {

std::atomic<std::uint64_t> g_journalledSteps{0};

}  // namespace

void CountJournalledStep() {
  ++g_journalledSteps;
}

std::uint64_t TrappedStep() {
  const auto setting = Machine::Current().Setting("/traps/endInstallAfterStep");
  if (!setting || setting->empty() || setting->size() > 9 ||
      !std::all_of(setting->begin(), setting->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stoull(*setting);
}

void EndAtStep(std::uint64_t step) {
  if (step == 0 || step != g_journalledSteps.load()) return;
  // The trap is spent: a test sees that it sprang, and the next install runs whole.
  Machine::Current().SetSetting("/traps/endInstallAfterStep", "null");
  ::kill(::getpid(), SIGKILL);
}

void EndAtTrappedStep() {
  EndAtStep(TrappedStep());
}

}  // namespace winsim::msi
