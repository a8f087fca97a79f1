#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "config/ResourceReader.h"
#include "errors/ErrorText.h"
#include "folders/ProductFolders.h"
#include "integration/InstalledCopy.h"
#include "integration/ScheduledTask.h"
#include "integration/TempCleanup.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "selfupdate/FileDigest.h"
#include "selfupdate/ParentProcess.h"
#include "selfupdate/SelfUpdateChain.h"
#include "selfupdate/StartFailure.h"
#include "selfupdate/UpdateArguments.h"
#include "selfupdate/UpdateLockHold.h"
#include "telemetry/StatImpl.h"
#include "update/SignatureCheck.h"
#include "update/UpdateError.h"
#include "update/UpdateMutex.h"
#include "update/VerifiedStart.h"
#include "version/FileVersion.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kUpdateInstallerInstalling = 15;

// Whatever way the step ends once it has the lock: the scheduled task is added
// again, then the installed copy removes the temporary folder after this process.
class Completion {
 public:
  ~Completion() {
    try {
      LOG_INST(Debug) << "Add task /check-updates to scheduler ...";
      AddTask();
    } catch (...) {
    }
    try {
      StartCleanupTempDir(true);
    } catch (...) {
    }
  }
};

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return !path.empty() && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ReportNotReplaced(const std::wstring& why) {
  LOG_INST(Error) << L"Cannot finish update process: " << why;
  StatImpl& analytics = StatImpl::Instance();
  if (!analytics.HasInstallerError())
    analytics.SetInstallerError(L"Cannot finish update process",
                                static_cast<int>(InstallerExitCode::UpdateInstallerFail));
}

// Makes this installer the installed copy unless that one is newer; answers
// the installed copy's path and whether it is now this installer (or the newer one).
std::wstring ReplaceInstalledCopy(bool& replaced) {
  const std::wstring installed = GetInstalledInstallerPath();
  const Config::FileVersion own = Config::FileVersion::InstallerVersion();
  // A newer copy is kept only when it carries the publisher's signature; one that does not is
  // replaced below like any other.
  if (FileExists(installed) && CheckSignature(installed, L"")) {
    const Config::FileVersion installedVersion = GetFileVersion(installed);
    if (installedVersion > own) {
      LOG_INST(Warning) << L"The installed copy " << installedVersion.ToWString()
                        << L" is newer than this installer " << own.ToWString() << L"; it is kept";
      replaced = true;
      return installed;
    }
  }
  const std::wstring path = CopyRegApplication(true);
  if (!FileExists(path)) {
    ReportNotReplaced(L"no installed copy");
    return path;
  }
  const auto copied = FileSha256(path);
  const auto running = FileSha256(GetCurrentExePath());
  replaced = copied && running && *copied == *running;
  if (!replaced) ReportNotReplaced(L"the installed copy " + path + L" is not this installer");
  return path;
}

}  // namespace

InstallerExitCode SelfUpdateChain::Finish(const std::wstring& givenArgs) {
  StatImpl& analytics = StatImpl::Instance();
  analytics.SetInstallerMode(kUpdateInstallerInstalling);
  UpdateLockHold lock;
  if (!TryRunUpdate()) {
    LOG_INST(Warning) << "Update already is in progress";
    analytics.SetInstallerError(L"Update already is in progress",
                                static_cast<int>(InstallerExitCode::InstallerAlreadyLaunched));
    return InstallerExitCode::InstallerAlreadyLaunched;
  }
  const Completion completion;
  // Stopped, never switched off: a run ended anywhere from here leaves the scheduled checks on.
  LOG_INST(Debug) << "Stop task /check-updates ...";
  StopTask();
  LOG_INST(Debug) << "Waiting for existing instance ...";
  if (!WaitForParentProcess(kParentWait)) {
    LOG_INST(Warning) << "The temporary installer copy is still running";
  }
  // The installed copy may be the user's open window or a removal under way: it is not ended, and the
  // update is left to a later check.
  if (IsInstalledInstallerRunning()) {
    LOG_INST(Warning) << "Another installer runs; the installed copy is kept";
    analytics.SetInstallerError(L"Another installer runs",
                                static_cast<int>(InstallerExitCode::InstallerAlreadyLaunched));
    return InstallerExitCode::InstallerAlreadyLaunched;
  }
  bool replaced = false;
  const std::wstring installed = ReplaceInstalledCopy(replaced);
  const InstallerExitCode result =
      replaced ? InstallerExitCode::RunNewInstallerSuccess : InstallerExitCode::UpdateInstallerFail;

  std::wstring args = RemoveSwitches(givenArgs.empty() ? CommandLine::Instance().GetArguments() : givenArgs,
                                     {L"-Embedding", L"/update=finish", L"/check-updates",
                                      L"/installer-update", L"/second-instance", L"/debug"});
  if (args.empty() && !IsMainModuleInstalled()) args = L"/welcome";
  if (args.empty()) return result;
  args += L" /no-check-updates";
  LOG_INST(Debug) << L"Starting \"" << installed << L"\" " << args;
  lock.Release();
  if (!StartVerified(installed, args, false)) {
    const std::wstring text = StartFailureText(L"Cannot finish update process", GetLastError(),
                                               WinCommon::kEnglishLanguageId, args);
    throw UpdateError(text, text);
  }
  return result;
}

}  // namespace TrelisInstaller
