/*
 * Decides whether a run may go on to change the installation. The command line is first classed as
 * watched or not, and that one answer sets both how long the lock is waited for and whether a
 * refusal is shown.
 */
#include "shell/InstallationTurn.h"

#include <string>

#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "controller/AppUpdateMode.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "settings/InstallerSettingsImpl.h"
#include "shell/ControllerHost.h"
#include "shell/ErrorMessagePresenter.h"
#include "update/InstallationLock.h"

namespace TrelisInstaller {

bool IsWatchedRun(const CommandLine& commandLine) {
  if (commandLine.HasAnyParam({L"/quiet", L"/check-updates", L"-Embedding", L"/installer-update"}))
    return false;
  // These switches count only with the given value, in any case: "/uninstall QUIET" is unwatched,
  // while "/uninstall" with another value stays watched unless a different test applies.
  if (winsim::EqualsNoCase(commandLine.GetParam(L"/uninstall"), L"quiet") ||
      winsim::EqualsNoCase(commandLine.GetParam(L"/update"), L"finish"))
    return false;
  return !(commandLine.HasParam(L"/app-update") &&
           IsBackgroundUpdateMode(ParseAppUpdateMode(commandLine.GetParam(L"/app-update"))));
}

void TellAnotherInstallationRuns(HINSTANCE instance) {
  LOG_INST(Warning) << "Another installation runs on this machine: the user is told and the run ends";
  // Has to come before Show, which looks for its page through the popup host and falls back to a
  // plain message box without one.
  HostPopupsWithoutMainFrame(instance);
  ErrorMessagePresenter::Show(InstallerSettingsImpl::Instance().GetProductName() +
                              __getttext_translate(L" is being installed, changed or removed by another run "
                                                   L"of its installer. Try again when it has ended."));
}

bool WaitForInstallationTurn(HINSTANCE instance, const CommandLine& commandLine) {
  const bool watched = IsWatchedRun(commandLine);
  if (TakeInstallationLock(watched ? kWatchedLockWaitMs : kUnwatchedLockWaitMs)) return true;
  if (watched) TellAnotherInstallationRuns(instance);
  return false;
}

}  // namespace TrelisInstaller
