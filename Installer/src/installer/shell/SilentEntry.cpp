#include "shell/SilentEntry.h"

#include <exception>
#include <string>

#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "integration/InstalledCopy.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "removal/PrevProductRemover.h"
#include "shell/SilentInstaller.h"
#include "shell/SilentLogFile.h"
#include "shell/SilentMessageLog.h"
#include "telemetry/StatImpl.h"
#include "update/UpdateMutex.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kSilentUpgrade = 6;

std::wstring Unquoted(std::wstring text) {
  if (!text.empty() && text.front() == L'"') text.erase(0, 1);
  if (!text.empty() && text.back() == L'"') text.pop_back();
  return text;
}

void SetRunMode(const CommandLine& commandLine) {
  StatImpl& stat = StatImpl::Instance();
  if (commandLine.GetParam(L"/installerMode") != L"upgrade") {
    stat.SetInstallerMode(kSilentInstall);
    return;
  }
  stat.SetInstallerMode(kSilentUpgrade);
  stat.SetUpgradeInfo(Unquoted(commandLine.GetParam(L"/prevProduct")), commandLine.GetParam(L"/prevConfigId"),
                      commandLine.GetParam(L"/prevInstallationId"), commandLine.GetParam(L"/prevParams"),
                      L"upgrade");
}

// The run's outcome, settled once its reason was written.
int Settle(InstallerExitCode code) {
  SettleRunOutcome(code);
  return ExitCodeNumber(code);
}

// A failure nothing below handled: reported, logged into "/log" and sent.
int Unexpected(const std::string& what) {
  LOG_INST(Error) << "Silent installation failed: " << what;
  const auto code = InstallerExitCode::FatalError;
  StatImpl::Instance().SetInstallerError(L"Unknown error", static_cast<int>(code));
  SilentMessageLog::Instance().Append(L"Unknown error");
  WriteSilentLogFile(SilentMessageLog::Instance().GetText(), code, winsim::FromUtf8(what));
  StatImpl::Instance().Send(true);
  return Settle(code);
}

// Another installer process runs a flow on this machine: this run ends at once.
int RefuseSecondRun() {
  const std::wstring text = L"Another installer is running.";
  LOG_INST(Error) << text;
  const auto code = InstallerExitCode::InstallerAlreadyLaunched;
  StatImpl::Instance().SetInstallerError(text, static_cast<int>(code));
  WriteSilentLogFile(text, code);
  StatImpl::Instance().Send(true);
  return Settle(code);
}

}  // namespace

int RefuseSilentInstall() {
  StatImpl::Instance().InitStatistics(kSilentInstall, CommandLine::Instance().GetArguments());
  StatImpl::Instance().WaitForInit();
  return RefuseSecondRun();
}

int RunSilentInstall() {
  const CommandLine& commandLine = CommandLine::Instance();
  try {
    StatImpl::Instance().InitStatistics(kSilentInstall, commandLine.GetArguments());
    // The executable's own check needs nothing of analytics: it runs while analytics starts.
    std::future<bool> ownSignature = StartOwnSignatureCheck();
    StatImpl::Instance().WaitForInit();
    if (const InstallerExitCode refused = CanRunInstall(std::move(ownSignature));
        refused != InstallerExitCode::Success)
      return Settle(refused);
    // Held to the end of the process beside the installation lock that the run took first: no self-update
    // beside this installation.
    if (!TryRunUpdate()) return RefuseSecondRun();
    // A removal of earlier editions that a killed run left half done ends first.
    FinishInterruptedRemovals();
    SetRunMode(commandLine);
    if (IsMainModuleInstalled()) CopyRegApplication(false);
    return Settle(InstallAll());
  } catch (const std::exception& e) {
    return Unexpected(e.what());
  } catch (...) {
    return Unexpected("unknown exception");
  }
}

}  // namespace TrelisInstaller
