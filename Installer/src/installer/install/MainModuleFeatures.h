// The installed main module's features set to the run's feature choices.
#pragma once

#include "version/InstallerExitCode.h"

namespace TrelisInstaller {
namespace Options {
class IOptions;
}

// Sets each feature of the installed main module (x86 product, then x64
// product) to installed or absent as the options' main-module feature bits
// say, with the Windows Installer's own user interface off, and saves the
// drive properties for each product. Nothing happens when the main module is
// not installed. Answers:
// - Success: every feature set; a feature the product does not have (1606)
//   is passed over with a warning;
// - Cancel: a change was cancelled (1602); no feature is set after it;
// - InstallModuleFail: Windows Installer refused a change; the others are
//   still set, and the user's text of the first refusal is kept under
//   "main" in the options.
// An interruption of the calling thread passes to the caller.
InstallerExitCode ApplyMainModuleFeatures(Options::IOptions& options);

}  // namespace TrelisInstaller
