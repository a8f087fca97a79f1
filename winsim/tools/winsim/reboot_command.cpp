/*
 * Carries out the machine's pending file renames and prints each reported failure to the error
 * output; failures leave the exit status at 0, while unexpected arguments give 2.
 */
#include <iostream>

#include <winsim/files.h>
#include <winsim/machine.h>

#include "commands.h"

namespace winsim::tool {

int RebootCommand(const Args& args) {
  constexpr const char* kRebootUsage = "usage: winsim reboot\n";
  if (PrintedHelp(args, kRebootUsage)) return 0;
  if (!args.empty()) {
    std::cerr << kRebootUsage;
    return 2;
  }
  Machine::Current();
  const auto failures = files::CarryOutPendingRenames();
  for (const auto& failure : failures) std::cerr << "winsim reboot: " << failure << "\n";
  return 0;
}

}  // namespace winsim::tool
