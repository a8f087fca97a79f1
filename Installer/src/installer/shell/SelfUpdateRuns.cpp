#include "shell/SelfUpdateRuns.h"

#include <winsim/module.h>
#include <winsim/text.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <string>

#include "commandline/CommandLine.h"
#include "integration/InstalledCopy.h"
#include "integration/ScheduledTask.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "selfupdate/StaleTempCopies.h"
#include "settings/OptionFlag.h"
#include "shell/ControllerHost.h"
#include "shell/ErrorMessagePresenter.h"
#include "shell/ScopeGuard.h"
#include "telemetry/StatImpl.h"
#include "update/UpdateError.h"
#include "update/UpdateMutex.h"
#include "update/UpdaterImpl.h"
#include "version/FileVersion.h"
#include "version/InstallerExitCode.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kUpdateInstallerPrepare = 13;
constexpr InstallerMode kUpdateInstallerInstalling = 15;
constexpr wchar_t kUnknownError[] = L"Update installer unknown error.";

// The maintenance runs of an installed product (Programs and Features, the
// application's module requests) go on with this installer when the check
// fails or another update is busy, so that the product can always be changed
// or removed.
bool GoesOnWithoutTheCheck(const CommandLine& commandLine) {
  return commandLine.HasAnyParam({L"/uninstall", L"/install-modules", L"/modify"});
}

// The run ends with `code`: settled as its outcome, and the exit code.
int Settled(InstallerExitCode code) {
  SettleRunOutcome(code);
  return ExitCodeNumber(code);
}

bool IsQuietRemoval(const CommandLine& commandLine) {
  std::wstring value = commandLine.GetParam(L"/uninstall");
  std::transform(value.begin(), value.end(), value.begin(), [](wchar_t c) { return std::towlower(c); });
  return value == L"quiet";
}

}  // namespace

int CheckAndUpdateInstaller() {
  // Nothing to do unless a newer installer is on offer and may be fetched.
  InstallerExitCode result = InstallerExitCode::ModuleUpToDate;
  StatImpl& analytics = StatImpl::Instance();
  // The scheduled check runs the installed copy with the user's highest rights: it mends a registration
  // that a self-update ended part way left missing, and a task that a removal ended part way left off.
  RegisterInstalledCopyWhenMissing();
  EnableTaskOfInstalledProduct();
  try {
    analytics.Resend();
    if ((Options::OptionsImpl::Instance().GetOptionFlags() & Options::CheckForUpdates) &&
        UpdaterImpl::Instance().IsNewVersionAvailable(false)) {
      const ScopeGuard release([] { ReleaseUpdateMutex(); });
      if (TryRunUpdate()) {
        analytics.InitStatistics(kUpdateInstallerPrepare, CommandLine::Instance().GetArguments());
        analytics.WaitForInit();
        UpdaterImpl::Instance().UpdateInstaller_Prepare(L"/installer-update");
        result = InstallerExitCode::Success;
      } else {
        LOG_INST(Warning) << "Update already run, exit";
        result = InstallerExitCode::InstallerAlreadyLaunched;
      }
    } else if (TryRunUpdate()) {
      // Nothing newer: the copies that ended chains left go, under the lock so that no chain runs from them.
      const ScopeGuard release([] { ReleaseUpdateMutex(); });
      RemoveStaleTempCopies();
    }
  } catch (const UpdateError& e) {
    result = InstallerExitCode::UpdateInstallerFail;
    LOG_INST(Error) << e.description;
    analytics.SetInstallerError(e.description, ExitCodeNumber(result));
  } catch (...) {
    result = InstallerExitCode::UpdateInstallerFail;
    analytics.SetInstallerError(kUnknownError, ExitCodeNumber(result));
    LOG_INST(Error) << kUnknownError;
  }
  analytics.Send(true);
  return Settled(result);
}

int FinishSelfUpdate() {
  StatImpl& analytics = StatImpl::Instance();
  analytics.InitStatistics(kUpdateInstallerInstalling, CommandLine::Instance().GetArguments());
  analytics.WaitForInit();
  InstallerExitCode result = InstallerExitCode::UpdateInstallerFail;
  const int failed = ExitCodeNumber(result);
  try {
    result = UpdaterImpl::Instance().UpdateInstaller_Installing(L"");
  } catch (const UpdateError& e) {
    LOG_INST(Error) << e.description;
    analytics.SetInstallerError(e.description, failed);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    analytics.SetInstallerError(winsim::FromUtf8(e.what()), failed);
  } catch (...) {
    LOG_INST(Error) << "Update installer error.";
    analytics.SetInstallerError(L"Update installer error.", failed);
  }
  analytics.Send(true);
  return Settled(result);
}

std::optional<int> CheckForNewerInstallerAtStart(const CommandLine& commandLine) {
  bool quiet = true;
  StatImpl& analytics = StatImpl::Instance();
  // A failure is told to the user of an interactive start, in its own popup.
  std::wstring failure;
  try {
    if (!UpdaterImpl::Instance().IsNewVersionAvailable(false)) return std::nullopt;
    const bool removal = IsQuietRemoval(commandLine);
    quiet = removal || commandLine.HasParam(L"/quiet");
    if (quiet) {
      // Nobody would answer the copy's pages, and this run's 0 would hide the
      // run's own result: the silent installation installs, the quiet removal removes.
      LOG_INST(Info) << L"A newer installer " << UpdaterImpl::Instance().RemoteVersion().ToWString()
                     << L" is offered; the " << (removal ? L"quiet removal" : L"silent installation")
                     << L" goes on with this one";
      return std::nullopt;
    }
    const ScopeGuard release([] { ReleaseUpdateMutex(); });
    if (!TryRunUpdate()) {
      if (GoesOnWithoutTheCheck(commandLine)) {
        LOG_INST(Warning) << "Update already run, the run goes on with this installer";
        return std::nullopt;
      }
      LOG_INST(Warning) << "Update already run, exit";
      HostPopupsWithoutMainFrame(GetModuleHandleW(nullptr));
      ErrorMessagePresenter::Show(__getttext_translate(L"Update already is in progress"));
      return Settled(InstallerExitCode::InstallerAlreadyLaunched);
    }
    analytics.InitStatistics(kUpdateInstallerPrepare, commandLine.GetArguments());
    analytics.WaitForInit();
    std::wstring args = commandLine.GetArguments();
    if (args.empty()) args = L"/welcome /from-version=" + Config::FileVersion::InstallerVersion().ToWString();
    UpdaterImpl::Instance().UpdateInstaller_Prepare(args);
  } catch (const UpdateError& e) {
    LOG_INST(Error) << kUnknownError;
    if (!quiet) {
      analytics.SetInstallerError(e.description, ExitCodeNumber(InstallerExitCode::UpdateInstallerFail));
      failure = e.message;
    }
  } catch (...) {
    LOG_INST(Error) << kUnknownError;
    if (!quiet) {
      analytics.SetInstallerError(kUnknownError, ExitCodeNumber(InstallerExitCode::UpdateInstallerFail));
      failure = __getttext_translate(kUnknownError);
    }
  }
  if (quiet) return std::nullopt;
  if (failure.empty()) {
    analytics.Send(true);
    return Settled(InstallerExitCode::Success);
  }
  HostPopupsWithoutMainFrame(GetModuleHandleW(nullptr));
  ErrorMessagePresenter::Show(failure);
  if (GoesOnWithoutTheCheck(commandLine)) return std::nullopt;
  analytics.Send(true);
  return Settled(InstallerExitCode::UpdateInstallerFail);
}

}  // namespace TrelisInstaller
