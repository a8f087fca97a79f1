#include "shell/InstallationTurn.h"

#include <string>

#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "settings/InstallerSettingsImpl.h"
#include "shell/ControllerHost.h"
#include "shell/ErrorMessagePresenter.h"
#include "update/InstallationLock.h"

namespace TrelisInstaller {
namespace {

// The update modes of the application's request that run in the background.
constexpr unsigned kBackgroundUpdateModes = 1 | 2;

// The mode of "/app-update=N": its leading decimal digits, 0 when there are none.
unsigned long long UpdateMode(const std::wstring& text) {
  unsigned long long mode = 0;
  for (size_t i = 0; i < text.size() && i < 10 && text[i] >= L'0' && text[i] <= L'9'; ++i)
    mode = mode * 10 + static_cast<unsigned>(text[i] - L'0');
  return mode;
}

}  // namespace

bool IsWatchedRun(const CommandLine& commandLine) {
  if (commandLine.HasAnyParam({L"/quiet", L"/check-updates", L"-Embedding", L"/installer-update"}))
    return false;
  if (winsim::EqualsNoCase(commandLine.GetParam(L"/uninstall"), L"quiet") ||
      winsim::EqualsNoCase(commandLine.GetParam(L"/update"), L"finish"))
    return false;
  return !(commandLine.HasParam(L"/app-update") &&
           (UpdateMode(commandLine.GetParam(L"/app-update")) & kBackgroundUpdateModes));
}

void TellAnotherInstallationRuns(HINSTANCE instance) {
  LOG_INST(Warning) << "Another installation runs on this machine: the user is told and the run ends";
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
