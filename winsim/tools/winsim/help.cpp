// How every command answers a request for its usage.
#include <iostream>

#include "commands.h"

namespace winsim::tool {

bool AsksForHelp(const std::string& argument) {
  for (const char* help : {"help", "--help", "-h", "/?", "-?"})
    if (argument == help) return true;
  return false;
}

bool PrintedHelp(const Args& args, const char* usage) {
  const bool asked = (args.size() == 1 && AsksForHelp(args[0])) ||
                     (args.size() == 2 && args[1] != "help" && AsksForHelp(args[1]));
  if (asked) std::cout << usage;
  return asked;
}

}  // namespace winsim::tool
