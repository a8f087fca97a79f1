/*
 * Prints a tab-separated table of the simulated machine's processes: the current list by default,
 * or the recorded starts with exit codes under --all. Any other argument gives the usage text on
 * stderr and status 2.
 */
#include <iostream>

#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/text.h>

#include "commands.h"

namespace winsim::tool {

int PsCommand(const Args& args) {
  constexpr const char* kPsUsage = "usage: winsim ps [--all]\n";
  if (PrintedHelp(args, kPsUsage)) return 0;
  const bool all = args.size() == 1 && args[0] == "--all";
  if (!args.empty() && !all) {
    std::cerr << kPsUsage;
    return 2;
  }
  Machine::Current();
  if (!all) {
    std::cout << "PID\tPARENT\tBITS\tCOMMAND LINE\n";
    for (const auto& p : process::ListProcesses())
      std::cout << p.pid << "\t" << p.parentPid << "\t" << (p.is64Bit ? 64 : 32) << "\t"
                << ToUtf8(p.commandLine) << "\n";
    return 0;
  }
  std::cout << "PID\tPARENT\tEXIT\tIMAGE\tCOMMAND LINE\n";
  // exitCode is optional, and a start that has none shows "-" so that the columns stay aligned
  // with the header.
  for (const auto& start : process::ListStarts())
    std::cout << start.process.pid << "\t" << start.process.parentPid << "\t"
              << (start.exitCode ? std::to_string(*start.exitCode) : "-") << "\t"
              << ToUtf8(start.process.imagePath) << "\t" << ToUtf8(start.process.commandLine) << "\n";
  return 0;
}

}  // namespace winsim::tool
