#include "shell/WinMain.h"

#include <winsim/com.h>
#include <winsim/eventlog.h>
#include <winsim/module.h>
#include <winsim/text.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cwctype>
#include <exception>
#include <optional>
#include <string>

#include "commandline/CommandLine.h"
#include "config/FileBuilder.h"
#include "config/ResourceReader.h"
#include "controller/ViewHolderImpl.h"
#include "errors/ComError.h"
#include "errors/ErrorText.h"
#include "folders/DataRoot.h"
#include "folders/ProductFolders.h"
#include "http/Client.h"
#include "integration/InstalledCopy.h"
#include "integration/RunningAppChecker.h"
#include "l10n/Localizer.h"
#include "log/EventLogRecord.h"
#include "log/Log.h"
#include "log/LogStartup.h"
#include "msi/ProductQueries.h"
#include "options/IOptionsRecorder.h"
#include "options/OptionsImpl.h"
#include "os/ComInitializer.h"
#include "pages/PopupHost.h"
#include "security/Elevation.h"
#include "selfupdate/ParentProcess.h"
#include "settings/InstallerSettingsImpl.h"
#include "settings/KnownSwitches.h"
#include "shell/ComModule.h"
#include "shell/ControllerHost.h"
#include "shell/CrashReportPage.h"
#include "shell/ErrorMessagePresenter.h"
#include "shell/InstallationTurn.h"
#include "shell/InstallerViews.h"
#include "shell/ScopeGuard.h"
#include "shell/SelfUpdateRuns.h"
#include "shell/ShutdownSteps.h"
#include "shell/SilentEntry.h"
#include "shell/SilentLogFile.h"
#include "shell/SingleInstance.h"
#include "shell/TempCopyCleanup.h"
#include "telemetry/OptionsRecorderImpl.h"
#include "telemetry/StatImpl.h"
#include "update/InstallationLock.h"
#include "update/UpdaterImpl.h"
#include "version/FileVersion.h"
#include "version/InstallerExitCode.h"
#include "version/RunOutcome.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kInstallerModeError = 16;

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

std::wstring ModulePath() {
  std::array<wchar_t, 260> path{};
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return length && length < path.size() ? std::wstring(path.data(), length) : std::wstring();
}

// The version is read from the program's resources only when the line is written.
void WriteBanner(bool toolRun, const std::wstring& commandText) {
  const auto version = [] { return Config::FileVersion::InstallerVersion().ToString(); };
  // The command line is the caller's text: it reaches the log cut and with its control characters written
  // out.
  const std::string command = Log::Excerpt(winsim::ToUtf8(commandText));
  if (toolRun) {
    LOG_INST(Debug) << "staring Quorvel 20 installer, version " << version() << L"\ncmd: " << ModulePath()
                    << L' ' << command;
  } else {
    LOG_INST(Info) << "staring Quorvel 20 installer, version " << version();
    LOG_INST(Info) << L"cmd: " << ModulePath() << L' ' << command;
  }
}

// The sanitizers are told to let the fault happen, so that it reaches the crash handler.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void MakeCrash() {
  // A write through a null pointer.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 0;
  std::terminate();
}

// The report goes to analytics too. The box (or its absence) may end before
// the analytics worker has made its recorder: the send waits for it, so the
// report is not lost to a quick answer.
void ReportDamagedConfiguration(HINSTANCE instance, const CommandLine& commandLine) {
  StatImpl& stat = StatImpl::Instance();
  stat.InitStatistics(kInstallerModeError, commandLine.GetArguments());
  stat.SetInstallerError(L"Installer file is damaged.", ExitCodeNumber(InstallerExitCode::BadAppConfig));
  HostPopupsWithoutMainFrame(instance);
  ErrorMessagePresenter::Show(__getttext_translate(L"Installer file is damaged."));
  stat.WaitForInit();
  stat.Send(true);
}

// The same user's interactive installer (the single-instance guard) or another run that changes the
// installation (the installation lock) refuses a start with pages or a quiet removal: its exit code then.
std::optional<int> TakeInteractiveTurn(HINSTANCE instance, const CommandLine& commandLine) {
  if (IsPreviousInstanceExists()) {
    LOG_INST(Debug) << L"The installer process " << GetInstallerFileName()
                    << L" is already launched and in progress, so exit";
    if (IsWatchedRun(commandLine)) TellAnotherInstallationRuns(instance);
    return ExitCodeNumber(InstallerExitCode::InstallerAlreadyLaunched);
  }
  if (!WaitForInstallationTurn(instance, commandLine))
    return ExitCodeNumber(InstallerExitCode::InstallerAlreadyLaunched);
  return std::nullopt;
}

// A run that failed as a whole on a COM result ends as a fatal error; the result and its text go to the log.
int EndOfFailedRun(HRESULT result, const std::string& text) {
  LOG_INST(Error) << "The installer's run failed: 0x" << std::hex << static_cast<std::uint32_t>(result)
                  << std::dec << " " << text;
  return ExitCodeNumber(InstallerExitCode::FatalError);
}

int EndOfServerRun(HRESULT result) {
  return SUCCEEDED(result)
             ? result
             : EndOfFailedRun(result, WinCommon::FormatWinErrorText(static_cast<DWORD>(result)));
}

// Rows 7 on: the configuration check and the kinds of run that need COM.
int DispatchInApartment(HINSTANCE instance, const CommandLine& commandLine, bool registration) {
  ComInitializer apartment(COINIT_APARTMENTTHREADED);
  if (!registration && !InstallerSettingsImpl::Instance().IsValid()) {
    if (!IsWatchedRun(commandLine)) {
      LOG_INST(Error) << "Installer file is damaged.";
      if (commandLine.HasParam(L"/quiet"))
        WriteSilentLogFile(L"Installer file is damaged.", InstallerExitCode::BadAppConfig);
    } else {
      ReportDamagedConfiguration(instance, commandLine);
    }
    return ExitCodeNumber(InstallerExitCode::BadAppConfig);
  }
  if (commandLine.HasParam(L"/update")) {
    // A step of the self-update waits for the process that started it: held from here, its id stays its own.
    OpenParentProcess(GetInstallerFileName());
    // The lock passes from the starting step to this one before anything else: no check takes it between.
    TakeUpdateLockFromParent();
    // The answer waits for the later steps.
    UpdaterImpl::Instance().IsNewVersionAvailable(false);
  }
  if (commandLine.HasParam(L"/check-updates")) return CheckAndUpdateInstaller();
  if (Lower(commandLine.GetParam(L"/update")) == L"finish") return FinishSelfUpdate();
  // A run that may change the installation waits for its turn before it reads the machine's state; a start
  // by COM takes it when a client's request comes, and keeps nobody out while idle.
  if (!registration && !commandLine.HasAnyParam({L"/update", L"-Embedding"})) {
    if (commandLine.HasParam(L"/quiet")) {
      if (!TakeInstallationLock(kUnwatchedLockWaitMs)) return RefuseSilentInstall();
    } else if (const auto refused = TakeInteractiveTurn(instance, commandLine)) {
      return *refused;
    }
  }
  bool copyForModules = false;
  if (InstallerSettingsImpl::Instance().IsUpdateOnStartUp() &&
      !commandLine.HasAnyParam({L"/debug", L"-Embedding", L"/regserver", L"/unregserver", L"/update",
                                L"/installer-update", L"/from-version", L"/no-check-updates",
                                L"/second-instance", L"/welcome"})) {
    if (const auto ended = CheckForNewerInstallerAtStart(commandLine)) return *ended;
    copyForModules = commandLine.HasParam(L"/install-modules");
  }
  if (commandLine.HasParam(L"/quiet")) return RunSilentInstall();
  CTrelisInstallerComModule& module = CTrelisInstallerComModule::Instance();
  if (registration) module.SetRegistrationMode(true);
  if (copyForModules && IsMainModuleInstalled()) CopyRegApplication(false);
  module.SetModuleInstance(instance);
  if (!registration) SetPopupHost(std::make_shared<ControllerHost>());
  return EndOfServerRun(module.Run());
}

int Dispatch(HINSTANCE instance, const CommandLine& commandLine, bool registration) {
  if (const auto built = BuildFile(instance)) {
    if (*built != 0) {
      LOG_INST(Error) << "Build failed, code " << *built;
    }
    return *built;
  }
  WarnOfUnknownSwitches(commandLine);
  if (commandLine.HasParam(L"/CleanupTempFolder")) {
    CleanupAfterParentProcess();
    return 0;
  }
  if (commandLine.GetParam(L"/action_make_crash") == L"simple_ui") {
    LOG_INST(Debug) << "do crash";
    MakeCrash();
  }
  if (commandLine.HasParam(L"/call-rescan-plugins")) {
    RunningAppChecker::RescanPlugins(Options::OptionsImpl::Instance());
    return 0;
  }
  if (commandLine.HasParam(L"/extract_app_config")) return ExtractJsonSettings() ? 0 : 1;
  if (commandLine.HasParam(L"/extract_download_params")) {
    WebDownloaderData::Instance().ExtractDownloadParams();
    return 0;
  }
  return DispatchInApartment(instance, commandLine, registration);
}

// An elevated run makes the data folder the administrators' own before its log or anything else goes
// there; why it could not, when it could not.
std::optional<std::string> SecureDataRootWhenElevated() {
  if (!IsProcessElevated()) return std::nullopt;
  try {
    SecureDataRoot();
  } catch (const DataRootError& e) {
    return e.what();
  }
  return std::nullopt;
}

// The run ends before it starts anything: its log is in no folder of the product's, so the administrator
// finds why in the event log as well.
int EndOfUnsecuredRun(const std::string& why) {
  const std::wstring text = winsim::FromUtf8(why) + L"; the run ends";
  LOG_INST(Error) << text;
  Log::WriteEventLogRecord(text, Log::kInstallerEventSource, EVENTLOG_ERROR_TYPE);
  return ExitCodeNumber(InstallerExitCode::FatalError);
}

}  // namespace
}  // namespace TrelisInstaller

int wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandText, int) {
  using namespace TrelisInstaller;
  const CommandLine& commandLine = CommandLine::Instance();
  const bool toolRun = commandLine.HasAnyParam(
      {L"/regserver", L"/unregserver", L"/CleanupTempFolder", L"/call-rescan-plugins", L"/action_make_crash",
       L"/extract_app_config", L"/extract_download_params", L"/check-updates"});
  const bool registration = commandLine.HasAnyParam({L"/regserver", L"/unregserver"});
  int result = ExitCodeNumber(InstallerExitCode::InstallerAlreadyLaunched);
  ViewHolderImpl::SetViewTable(InstallerViews());
  RegisterCrashReportPage();
  Options::SetOptionsRecorder(std::make_shared<OptionsRecorderImpl>());
  // Runs on every way out from here on, after the logger's last use below.
  const ScopeGuard shutdown([&toolRun] { RunShutdownSteps(toolRun); });
  // A data folder that is not the administrators' own is not written into, not even by the log.
  const std::optional<std::string> unsecured = SecureDataRootWhenElevated();
  Log::StartLogging(unsecured ? std::wstring() : LogDirPath());
  try {
    http::GlobalInit();
    WriteBanner(toolRun, commandText ? commandText : L"");
    result = EndRunOutcome(unsecured ? EndOfUnsecuredRun(*unsecured)
                                     : Dispatch(instance, commandLine, registration));
  } catch (const _com_error& e) {
    result = EndRunOutcome(EndOfFailedRun(e.Error(), WinCommon::GetComErrorTextUtf8(e)));
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    result = EndRunOutcome(ExitCodeNumber(InstallerExitCode::FatalError));
  } catch (...) {
    LOG_INST(Error) << "Unknown error!";
    result = EndRunOutcome(ExitCodeNumber(InstallerExitCode::FatalError));
  }
  LOG_INST(Debug) << "return " << result << " ("
                  << InstallerExitCodeToString(static_cast<InstallerExitCode>(result)) << ")";
  return result;
}
