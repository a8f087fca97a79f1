// `winsim ui serve` in the winsim command: the server is the program
// winsim-ui-serve, started in this process's place so that whoever started the
// command holds the server's process and output.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "commands.h"

namespace winsim::tool {

int RunServeProgram(const Args& args) {
  const char* const program = WINSIM_UI_SERVE;
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program, argv.data());
  std::cerr << "winsim ui serve: " << program << " cannot be started: " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace winsim::tool
