// Prints its own module path as GetModuleFilePathString and GetModuleFilePath give it.
#include <iostream>

#include <winsim/text.h>

#include "os/PathHelpers.h"

int main() {
  std::cout << winsim::ToUtf8(WinCommon::GetModuleFilePathString()) << "\n"
            << WinCommon::PathHelpers::GetModuleFilePath().string() << "\n";
  return 0;
}
