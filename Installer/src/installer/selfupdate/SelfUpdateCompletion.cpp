#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <optional>

#include "commandline/CommandLine.h"
#include "config/ResourceReader.h"
#include "errors/ErrorText.h"
#include "folders/ProductFolders.h"
#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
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
#include "update/InstallationLock.h"
#include "update/SignatureCheck.h"
#include "update/UpdateError.h"
#include "update/UpdateMutex.h"
#include "update/VerifiedStart.h"
#include "version/FileVersion.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kUpdateInstallerInstalling = 15;
// How long the step waits for the installed copy's other runs to end.
constexpr DWORD kOtherRunsWaitMs = 30'000;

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

void ReportNotReplaced(const std::wstring& why) {
  LOG_INST(Error) << L"Cannot finish update process: " << why;
  StatImpl& analytics = StatImpl::Instance();
  if (!analytics.HasInstallerError())
    analytics.SetInstallerError(L"Cannot finish update process",
                                static_cast<int>(InstallerExitCode::UpdateInstallerFail));
}

// The installed copy's folder, opened from its drive's root without passing a link; nothing when it is
// missing. Throws FileLayerError for a link on the way or a folder that cannot be opened.
std::optional<FSUtilBase::FolderHandle> OpenCopyFolder(const std::wstring& folder) {
  try {
    return FSUtilBase::FolderHandle::Open(folder);
  } catch (const FSUtilBase::LinkedPathError&) {
    throw;
  } catch (const FSUtilBase::FileLayerError& e) {
    if (e.error() == ERROR_FILE_NOT_FOUND || e.error() == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw;
  }
}

// The regular file at `name` in `folder`, opened once without following a link and held for reading with
// writing and deletion by others denied; an invalid handle when anything else or nothing stands there.
FSUtilBase::FileHandle HoldCopy(const FSUtilBase::FolderHandle& folder, const std::wstring& name) {
  FSUtilBase::FileHandle file(folder.OpenEntry(name, GENERIC_READ, FILE_SHARE_READ));
  BY_HANDLE_FILE_INFORMATION information{};
  if (file.get() != INVALID_HANDLE_VALUE &&
      (!GetFileInformationByHandle(file.get(), &information) ||
       (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))))
    file.Close();
  return file;
}

// A link standing at `name` in `folder` goes, as a link alone.
void DeleteLinkAt(const FSUtilBase::FolderHandle& folder, const std::wstring& name) {
  const FSUtilBase::FileHandle entry(folder.OpenEntry(name, FILE_READ_ATTRIBUTES));
  BY_HANDLE_FILE_INFORMATION information{};
  if (entry.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(entry.get(), &information) ||
      !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return;
  LOG_INST(Warning) << L"A link stands at " << winsim::winpath::Join(folder.path(), name)
                    << L"; it is deleted";
  if (const DWORD error = folder.DeleteEntry(name); error != ERROR_SUCCESS) {
    LOG_INST(Error) << L"Cannot delete the link: "
                    << WinCommon::ErrorCodeToTextW(error, WinCommon::kEnglishLanguageId);
  }
}

// The installed copy after the step: its path, whether it is now this installer (or a newer one), and the
// file itself held from its check until this process is done with it; nothing held when no regular file
// stands at its place.
struct InstalledCopyState {
  std::wstring path;
  bool replaced = false;
  FSUtilBase::FileHandle held{INVALID_HANDLE_VALUE};
};

// A newer copy signed by the publisher stays where it is; the check and the version are those of the file
// held, never of what a link at its place leads to.
bool IsNewerSignedCopy(HANDLE held, const std::wstring& path) {
  if (held == INVALID_HANDLE_VALUE || !CheckSignature(held, path, L"")) return false;
  const Config::FileVersion installedVersion = GetFileVersion(held);
  const Config::FileVersion own = Config::FileVersion::InstallerVersion();
  if (!(installedVersion > own)) return false;
  LOG_INST(Warning) << L"The installed copy " << installedVersion.ToWString()
                    << L" is newer than this installer " << own.ToWString() << L"; it is kept";
  return true;
}

// Makes this installer the installed copy unless that one is a newer signed copy. What stands at the copy's
// place is opened once through its folder, without following a link: a link there goes as a link alone before
// the copy is made.
InstalledCopyState ReplaceInstalledCopy() {
  InstalledCopyState copy;
  copy.path = GetInstalledInstallerPath();
  if (copy.path.empty()) {
    ReportNotReplaced(L"no installed copy");
    return copy;
  }
  const std::wstring folderPath = winsim::winpath::Parent(copy.path);
  const std::wstring name = winsim::winpath::FileName(copy.path);
  try {
    if (const auto folder = OpenCopyFolder(folderPath)) {
      FSUtilBase::FileHandle held = HoldCopy(*folder, name);
      if (IsNewerSignedCopy(held.get(), copy.path)) {
        copy.replaced = true;
        copy.held = std::move(held);
        return copy;
      }
      held.Close();
      DeleteLinkAt(*folder, name);
    }
    CopyRegApplication(true);
    const auto folder = OpenCopyFolder(folderPath);
    if (folder) copy.held = HoldCopy(*folder, name);
  } catch (const FSUtilBase::FileLayerError& e) {
    ReportNotReplaced(winsim::FromUtf8(e.what()));
    return copy;
  }
  if (copy.held.get() == INVALID_HANDLE_VALUE) {
    ReportNotReplaced(L"no installed copy");
    return copy;
  }
  const auto copied = FileSha256(copy.held.get());
  const auto running = FileSha256(GetCurrentExePath());
  copy.replaced = copied && running && *copied == *running;
  if (!copy.replaced) ReportNotReplaced(L"the installed copy " + copy.path + L" is not this installer");
  return copy;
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
  // Taken before the scheduled task or the copy is touched: a removal that holds it may be taking them away.
  if (!TakeInstallationLock(kUnwatchedLockWaitMs)) {
    analytics.SetInstallerError(L"Another installation runs",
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
  // A run of the installed copy that changes nothing (a check, a clean-up, a start by COM, a user's start
  // told to wait) is waited for, never ended; one that keeps running leaves the update to a later check.
  if (!WaitForInstalledInstallerToEnd(kOtherRunsWaitMs)) {
    LOG_INST(Warning) << "Another installer runs; the installed copy is kept";
    analytics.SetInstallerError(L"Another installer runs",
                                static_cast<int>(InstallerExitCode::InstallerAlreadyLaunched));
    return InstallerExitCode::InstallerAlreadyLaunched;
  }
  const InstalledCopyState installed = ReplaceInstalledCopy();
  const InstallerExitCode result =
      installed.replaced ? InstallerExitCode::RunNewInstallerSuccess : InstallerExitCode::UpdateInstallerFail;

  std::wstring args = RemoveSwitches(givenArgs.empty() ? CommandLine::Instance().GetArguments() : givenArgs,
                                     {L"-Embedding", L"/update=finish", L"/check-updates",
                                      L"/installer-update", L"/second-instance", L"/debug"});
  if (args.empty() && !IsMainModuleInstalled()) args = L"/welcome";
  if (args.empty() || installed.held.get() == INVALID_HANDLE_VALUE) return result;
  args += L" /no-check-updates";
  LOG_INST(Debug) << L"Starting \"" << installed.path << L"\" " << Log::Excerpt(args);
  lock.Release();
  // The installed copy takes its own turn.
  ReleaseInstallationLock();
  if (!StartVerified(installed.path, args, false)) {
    const std::wstring text = StartFailureText(L"Cannot finish update process", GetLastError(),
                                               WinCommon::kEnglishLanguageId, args);
    throw UpdateError(text, text);
  }
  return result;
}

}  // namespace TrelisInstaller
