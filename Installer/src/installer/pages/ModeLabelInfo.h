// The progress record that the installation and update workers send to the
// main frame for its balloon: the phase, its percentages and the module.
#pragma once

#include <string>

namespace TrelisInstaller {

struct ModeLabelInfo {
  int type = 0;  // the phase (downloading, installing, installed, preparing, ...)
  int downloadPercent = 0;
  int installPercent = 0;
  int downloadedBytes = 0;
  int totalBytes = 0;
  std::wstring moduleName;
};

}  // namespace TrelisInstaller
