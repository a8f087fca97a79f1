// The last percentage that the Windows Installer's progress reached in this
// process: the in-process install's message handler writes it, the analytics
// of a failed install read it after the install has ended.
#pragma once

#include <atomic>

namespace TrelisInstaller {

std::atomic<int>& LastInstallPercent();

}  // namespace TrelisInstaller
