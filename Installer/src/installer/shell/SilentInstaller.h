// The silent installation ("/quiet"): installs the run's modules, or brings
// the installed ones up to date, on the calling thread without any window;
// results are InstallerExitCode values.
#pragma once

#include <future>
#include <string>

#include "Statistics/InstallerMode.h"
#include "tavr/ModulesConfiguration.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

// The analytics mode of a silent installation.
inline constexpr InstallerMode kSilentInstall = 3;

// The check of the executable's own signature, started on a thread of its
// own: its verdict waits in the answer.
std::future<bool> StartOwnSignatureCheck();
// The Windows version and the executable's own signature (`ownSignature`,
// from StartOwnSignatureCheck); a refusal is reported to analytics and into
// the "/log" file.
InstallerExitCode CanRunInstall(std::future<bool> ownSignature);
// The whole run: settings, the installer copy, modules, the registration of
// the installed product, default settings, "/log", analytics.
InstallerExitCode InstallAll();
// Module after module, Main first. `fatal` tells the caller that the run
// failed before anything usable was installed.
InstallerExitCode InstallModules(bool& fatal);
// "main", "edit" or "ocr" for a module of `modules`; else empty.
std::wstring GetModuleName(tavr::ModulesConfiguration module, tavr::ModulesConfiguration modules);
// The analytics error of a failure code; nothing for other codes.
void SetInstallerErrorByCode(InstallerExitCode code);

}  // namespace TrelisInstaller
