#include "msi/LastInstallPercent.h"

namespace TrelisInstaller {

std::atomic<int>& LastInstallPercent() {
  // Never destroyed: an install thread still running at exit may write it.
  static auto* percent = new std::atomic<int>(0);
  return *percent;
}

}  // namespace TrelisInstaller
