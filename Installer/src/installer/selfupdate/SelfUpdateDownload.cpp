#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <exception>
#include <memory>
#include <optional>
#include <system_error>

#include "commandline/CommandLine.h"
#include "config/ResourceReader.h"
#include "downloader/Downloader.h"
#include "errors/ErrorText.h"
#include "folders/ProductFolders.h"
#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "http/Errors.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/ErrorMessages.h"
#include "proc/ProcUtil.h"
#include "selfupdate/ParentProcess.h"
#include "selfupdate/SelfUpdateChain.h"
#include "selfupdate/StaleTempCopies.h"
#include "selfupdate/StartFailure.h"
#include "selfupdate/TempCopyFolder.h"
#include "selfupdate/UpdateArguments.h"
#include "selfupdate/UpdateLockHold.h"
#include "telemetry/StatImpl.h"
#include "update/HeldFile.h"
#include "update/SignatureCheck.h"
#include "update/UpdateError.h"
#include "update/UpdateMutex.h"
#include "update/UpdaterImpl.h"
#include "version/FileVersion.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kUpdateInstallerDownloading = 14;
constexpr int kSignatureInvalid = 16201;
constexpr std::uint64_t kNotEnoughSpace = 105;
constexpr std::uint64_t kCheckConnection = 106;
// The name the download is written to until it has passed its checks.
constexpr wchar_t kWorkingSuffix[] = L".download";

void ReportDownload(bool success, const std::wstring& error, int code,
                    const std::shared_ptr<Downloader>& downloader) {
  StatImpl::Instance().AppendDowloadModule(success, L"installer", L"installer", error, code, downloader);
}

// The user's text for a failed transfer.
std::wstring TransferFailureMessage(const http::rest_error& e, const std::wstring& destination) {
  std::wstring message = GetErrorMessage(e.code);
  if (message.empty()) return winsim::FromUtf8(e.message);
  if (e.code == kNotEnoughSpace) {
    const std::wstring drive =
        destination.size() >= 2 && destination[1] == L':' ? destination.substr(0, 2) : L"";
    const auto placeholder = message.find(L"%1%");
    if (placeholder != std::wstring::npos) message.replace(placeholder, 3, drive);
    return message;
  }
  if (e.code == kCheckConnection) return message;
  const std::wstring checkConnection = GetErrorMessage(kCheckConnection);
  return checkConnection.empty() ? message : message + L" " + checkConnection;
}

// Why a downloaded installer is not started: the English text for the log and analytics, and the user's.
struct Rejected {
  std::wstring description;
  std::wstring message;
};

// The downloaded file `name` of `folder` is not started: it is deleted and the step fails.
[[noreturn]] void Refuse(const FSUtilBase::FolderHandle& folder, const std::wstring& name,
                         const Rejected& why) {
  LOG_INST(Error) << why.description;
  folder.DeleteEntry(name);
  ReportDownload(false, why.description, kSignatureInvalid, nullptr);
  throw UpdateError(why.description, why.message);
}

// Why the installer held open under `held` is not started: unsigned, of another version than the declared
// one, or not newer than this installer; nothing when it passes. Signature and version are those of the held
// file, read through its handle.
std::optional<Rejected> Rejection(const HeldFile& held, const std::wstring& file,
                                  const Config::FileVersion& declared) {
  LOG_INST(Debug) << L"CheckSignature " << file;
  if (!CheckSignature(held.handle(), file, L""))
    return Rejected{
        L"Installer signature is invalid.",
        __getttext_translate(L"The signature of the downloaded installer is invalid. The installer "
                             L"was not updated.")};
  LOG_INST(Debug) << "Check new installer signature - OK";
  const std::wstring notOffered = __getttext_translate(
      L"The downloaded installer is not the version on offer. The installer was not updated.");
  const Config::FileVersion actual = GetFileVersion(held.handle());
  if (!(actual == declared)) {
    return Rejected{L"The declared version doesn't match the actual (" + declared.ToWString() + L" VS " +
                        actual.ToWString() + L")!",
                    notOffered};
  }
  const Config::FileVersion own = Config::FileVersion::InstallerVersion();
  if (!(actual > own))
    return Rejected{L"The downloaded installer " + actual.ToWString() + L" is not newer than this one (" +
                        own.ToWString() + L")",
                    notOffered};
  return std::nullopt;
}

// A failure of the download or its checks as the step reports it.
[[noreturn]] void ThrowAsUpdateError(const std::exception_ptr& failure,
                                     const std::shared_ptr<Downloader>& downloader,
                                     const std::wstring& destination) {
  try {
    std::rethrow_exception(failure);
  } catch (const http::rest_error& e) {
    LOG_INST(Error) << "Failed to download installer. Error:" << e.code << " " << e.message;
    const std::wstring message = TransferFailureMessage(e, destination);
    LOG_INST(Error) << message;
    ReportDownload(false, winsim::FromUtf8(e.message), e.code, downloader);
    throw UpdateError(winsim::FromUtf8(e.message), message);
  } catch (const std::system_error& e) {
    LOG_INST(Error) << e.what();
    const DWORD code = static_cast<DWORD>(e.code().value());
    const std::wstring english = WinCommon::ErrorCodeToTextW(code, WinCommon::kEnglishLanguageId);
    ReportDownload(false, english, static_cast<int>(code), downloader);
    throw UpdateError(english, winsim::FromUtf8(e.code().message()));
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    const std::wstring text = winsim::FromUtf8(e.what());
    ReportDownload(false, text, 100, downloader);
    throw UpdateError(text, text);
  } catch (...) {
    ReportDownload(false, L"Unknown error", 101, nullptr);
    throw UpdateError(L"Unknown error", __getttext_translate(L"Unknown error"));
  }
}

// Downloads into the new file `name` of `folder`, made where nothing (not even a link) stands; what was
// received of a failed download is deleted through the file's own handle.
void DownloadInto(Downloader& downloader, const FSUtilBase::FolderHandle& folder, const std::wstring& name,
                  const std::wstring& path) {
  FSUtilBase::FileHandle file(folder.CreateEntry(name, GENERIC_WRITE | DELETE, FILE_SHARE_READ));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    throw std::system_error(
        static_cast<int>(code), std::system_category(),
        "Cannot create " + winsim::ToUtf8(path) + ": " + WinCommon::ErrorCodeToText(code));
  }
  try {
    downloader.SetDestination(file.get(), path);
    downloader.Download();
  } catch (...) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
    throw;
  }
  if (!file.Close()) {
    const DWORD code = GetLastError();
    folder.DeleteEntry(name);
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            "Cannot close " + winsim::ToUtf8(path) + ": " + WinCommon::ErrorCodeToText(code));
  }
}

// The downloaded file `name` of `folder`, held; a download that is gone fails the step as interrupted.
std::unique_ptr<HeldFile> HoldDownloaded(const FSUtilBase::FolderHandle& folder, const std::wstring& name,
                                         const std::shared_ptr<Downloader>& downloader) {
  try {
    return std::make_unique<HeldFile>(folder, name, HeldFile::Use::ReadAndRename);
  } catch (const std::system_error& e) {
    if (e.code().value() != ERROR_FILE_NOT_FOUND) throw;
    const std::wstring text = L"The installation process was interrupted";
    ReportDownload(false, text, 101, downloader);
    throw UpdateError(text, __getttext_translate(text.c_str()));
  }
}

}  // namespace

InstallerExitCode SelfUpdateChain::Download(UpdaterImpl& updater, const std::wstring& givenArgs) {
  StatImpl& analytics = StatImpl::Instance();
  analytics.SetInstallerMode(kUpdateInstallerDownloading);
  if (!updater.IsNewVersionAvailable(true)) {
    const std::wstring text = L"Update warning. Installer is already up to date.";
    ReportDownload(false, text, 0, nullptr);
    throw UpdateError(text, __getttext_translate(L"You have the latest version"),
                      InstallerExitCode::ModuleUpToDate);
  }
  LOG_INST(Info) << "Downloading new installer version ...";
  UpdateLockHold lock;
  if (!TryRunUpdate()) {
    LOG_INST(Warning) << "Update already run, exit";
    analytics.SetInstallerError(L"Update already is in progress",
                                static_cast<int>(InstallerExitCode::InstallerAlreadyLaunched));
    return InstallerExitCode::InstallerAlreadyLaunched;
  }
  // The reply handed on by the starting installer has served (this process's own check may have
  // answered first): it is not left for a later chain.
  FSUtilBase::DeleteFileThroughFolder(UpdatesInfoPath());
  const std::wstring link = updater.DownloadLink();
  if (link.empty()) {
    ReportDownload(false, L"Download link is empty", 101, nullptr);
    throw UpdateError(L"Download link is empty", __getttext_translate(L"Download link is empty"));
  }

  std::shared_ptr<Downloader> downloader;
  std::wstring destination;
  try {
    const Config::FileVersion declared = updater.RemoteVersion();
    RemoveStaleTempCopies();
    const FSUtilBase::FolderHandle folder = MakeTempCopyFolder(declared.ToWString());
    UnstartedCopyFolder made(folder);
    LOG_INST(Debug) << L"UpdateInstaller_Downloading. Download Link:" << link;
    downloader = std::make_shared<Downloader>(winsim::ToUtf8(link), Downloader::ProgressFunction(),
                                              Options::OptionsImpl::Instance().CreateHttpSettings());
    // The new installer is small: its download is bounded in time whether or not a window shows it.
    downloader->SetUnattended();
    updater.SetDownloader(downloader);
    const std::wstring name = GetInstallerFileName();
    const std::wstring working = name + kWorkingSuffix;
    const std::wstring installer = winsim::winpath::Join(folder.path(), name);
    destination = installer + kWorkingSuffix;
    // Written, checked, renamed and started in the folder opened above, through its handle: a link put in
    // place of a folder on its path sends nothing elsewhere.
    DownloadInto(*downloader, folder, working, destination);
    LOG_INST(Debug) << "UpdateInstaller_Downloading. Download of installer completed";
    // Opened once and held against change from here until the new installer has started: checked on
    // that held file and renamed through it, so the file started is the file checked.
    auto held = HoldDownloaded(folder, working, downloader);
    if (const std::optional<Rejected> why = Rejection(*held, destination, declared)) {
      held.reset();
      Refuse(folder, working, *why);
    }
    if (const DWORD error = folder.MoveHere(held->handle(), name); error != ERROR_SUCCESS)
      throw std::system_error(static_cast<int>(error), std::system_category(),
                              "Cannot rename the held file to " + winsim::ToUtf8(installer) + ": " +
                                  WinCommon::ErrorCodeToText(error));

    const std::wstring args = RemoveSwitches(
        L"/update=finish " + (givenArgs.empty() ? CommandLine::Instance().GetArguments() : givenArgs),
        {L"-Embedding", L"/update=start"});
    LOG_INST(Debug) << "Waiting for existing instance ...";
    if (!WaitForParentProcess(kParentWait)) {
      LOG_INST(Warning) << "The installer that started the update is still running";
    }
    // The installer is started by its path: only while that path leads to the folder held.
    if (!folder.StillAtPath()) {
      held.reset();
      folder.DeleteEntry(name);
      const std::wstring text = L"The folder " + folder.path() + L" is no longer at its path";
      LOG_INST(Error) << text;
      ReportDownload(false, text, 101, downloader);
      throw UpdateError(text, __getttext_translate(L"Cannot finish update process"));
    }
    const std::wstring commandLine = L"\"" + installer + L"\" " + args;
    const UpdateMutexHandOver handOver;
    if (!CreateProcessNoWait(commandLine, 0, false)) {
      const DWORD code = GetLastError();
      const std::wstring english =
          StartFailureText(L"Cannot finish update process", code, WinCommon::kEnglishLanguageId, args);
      const std::wstring user = StartFailureText(__getttext_translate(L"Cannot finish update process"), code,
                                                 WinCommon::kUserLanguageId, args);
      ReportDownload(false, english, 101, nullptr);
      throw UpdateError(english, user);
    }
    made.Keep();
    handOver.WaitTaken(kHandOverWait);
    ReportDownload(true, L"", 0, downloader);
    return InstallerExitCode::DownloadInstallerSuccess;
  } catch (const UpdateError&) {
    throw;
  } catch (...) {
    ThrowAsUpdateError(std::current_exception(), downloader, destination);
  }
}

}  // namespace TrelisInstaller
