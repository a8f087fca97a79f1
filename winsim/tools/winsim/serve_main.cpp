// winsim-ui-serve: the program behind `winsim ui serve`, which the winsim
// command starts in its place with the arguments after "serve".
#include <exception>
#include <iostream>

#include "commands.h"

int main(int argc, char** argv) {
  try {
    return winsim::tool::ServeCommand(winsim::tool::Args(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "winsim ui: " << e.what() << "\n";
    return 1;
  }
}
