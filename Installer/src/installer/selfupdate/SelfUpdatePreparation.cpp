/*
 * Prepares the first step of a self-update: under the update lock it clears old copies, copies the
 * running executable into a fresh folder, checks that copy and starts it with "/update=start".
 * Copying, checking and clean-up go through open handles to the folder and the file; only the
 * start itself uses the path. Helpers report trouble as exceptions, which end as UpdateError with
 * an English text and one for the user. The order matters: stale folders go before the new one is
 * made, and the copy stays held from its check past its start.
 */
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/module.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <array>
#include <memory>
#include <system_error>
#include <vector>

#include "errors/ErrorText.h"
#include "folders/ProductFolders.h"
#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "proc/ProcUtil.h"
#include "selfupdate/ParentProcess.h"
#include "selfupdate/SelfUpdateChain.h"
#include "selfupdate/StaleTempCopies.h"
#include "selfupdate/TempCopyFolder.h"
#include "selfupdate/UpdateLockHold.h"
#include "telemetry/StatImpl.h"
#include "update/HeldFile.h"
#include "update/SignatureCheck.h"
#include "update/UpdateError.h"
#include "update/UpdateMutex.h"
#include "update/UpdaterImpl.h"
#include "version/FileVersion.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kUpdateInstallerPrepare = 13;
constexpr DWORD kCopyChunk = 1u << 20;

std::wstring RunningExecutable() {
  // GetModuleFileNameW returns the buffer size when the path is cut off, so a path of 259
  // characters fits with its terminator, while one of 260 is reported as
  // ERROR_INSUFFICIENT_BUFFER.
  std::array<wchar_t, 260> path{};
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) {
    const DWORD code = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    const std::wstring english = WinCommon::ErrorCodeToTextW(code, WinCommon::kEnglishLanguageId);
    LOG_INST(Error) << english;
    throw UpdateError(english, WinCommon::ErrorCodeToTextW(code, WinCommon::kUserLanguageId));
  }
  return std::wstring(path.data(), length);
}

// A failure to make the folder or the copy, as the step reports it.
[[noreturn]] void ThrowCopyFailure(const std::system_error& e) {
  // The log gets the full message with path and step, while the UpdateError carries only the
  // system's text for the code.
  LOG_INST(Error) << e.what();
  const DWORD code = static_cast<DWORD>(e.code().value());
  throw UpdateError(WinCommon::ErrorCodeToTextW(code, WinCommon::kEnglishLanguageId),
                    winsim::FromUtf8(e.code().message()));
}

// For failures without a Windows code, such as a folder that could not be restricted; the one text
// there is serves for both languages.
[[noreturn]] void ThrowCopyFailure(const std::exception& e) {
  LOG_INST(Error) << e.what();
  throw UpdateError(winsim::FromUtf8(e.what()), winsim::FromUtf8(e.what()));
}

// Wraps the code in the system category so that ThrowCopyFailure can read it back from the
// exception. Callers pass the code in, so building the message cannot overwrite it.
[[noreturn]] void ThrowCopyError(const std::wstring& copy, const char* step, DWORD code) {
  throw std::system_error(static_cast<int>(code), std::system_category(),
                          "Cannot copy the installer to " + winsim::ToUtf8(copy) + ": " + step + ": " +
                              WinCommon::ErrorCodeToText(code));
}

// Copies the running installer into its new folder, through the folder's
// handle; the copy is created there where nothing (not even a link) stands,
// and deleted again when it cannot be written whole.
std::wstring CopyInto(const std::wstring& source, const FSUtilBase::FolderHandle& folder) {
  const std::wstring copy = winsim::winpath::Join(folder.path(), GetInstallerFileName());
  LOG_INST(Debug) << L"Copy from " << source << L" to " << copy;
  const FSUtilBase::FileHandle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (in.get() == INVALID_HANDLE_VALUE) ThrowCopyError(copy, "opening the installer", GetLastError());
  // DELETE access is asked for along with writing because the failure branch below deletes the
  // file through this same handle.
  FSUtilBase::FileHandle out(folder.CreateEntry(GetInstallerFileName(), GENERIC_WRITE | DELETE));
  if (out.get() == INVALID_HANDLE_VALUE) ThrowCopyError(copy, "creating the copy", GetLastError());
  std::vector<char> buffer(kCopyChunk);
  // A successful read of 0 bytes is the end of the file: 2.5 MiB take reads of 1, 1 and 0.5 MiB,
  // then an empty one that leaves the loop. A write shorter than its read counts as a failure.
  for (;;) {
    DWORD read = 0;
    DWORD written = 0;
    if (!ReadFile(in.get(), buffer.data(), kCopyChunk, &read, nullptr) ||
        (read && (!WriteFile(out.get(), buffer.data(), read, &written, nullptr) || written != read))) {
      // Fetched before the deletion below, which may set another last error.
      const DWORD code = GetLastError();
      // Marks the partial copy for deletion; it disappears when its handle is closed.
      FILE_DISPOSITION_INFO disposition{TRUE};
      SetFileInformationByHandle(out.get(), FileDispositionInfo, &disposition, sizeof disposition);
      ThrowCopyError(copy, "copying", code);
    }
    if (!read) break;
  }
  // Closed explicitly so that a failing close is reported as a copy failure instead of passing
  // unnoticed.
  if (!out.Close()) ThrowCopyError(copy, "closing the copy", GetLastError());
  return copy;
}

// The new folder of this installer's copy, opened.
FSUtilBase::FolderHandle MakeCopyFolder() {
  // std::system_error is caught first because it derives from std::exception, whose handler would
  // lose the Windows code.
  try {
    return MakeTempCopyFolder(Config::FileVersion::InstallerVersion().ToWString());
  } catch (const std::system_error& e) {
    ThrowCopyFailure(e);
  } catch (const std::exception& e) {
    ThrowCopyFailure(e);
  }
}

}  // namespace

// Returns InstallerAlreadyLaunched when the lock is busy and Success once the copy has been
// started; other failures leave as exceptions.
InstallerExitCode SelfUpdateChain::Prepare(UpdaterImpl& updater, const std::wstring& args) {
  StatImpl& analytics = StatImpl::Instance();
  analytics.SetInstallerMode(kUpdateInstallerPrepare);
  UpdateLockHold lock;
  if (!TryRunUpdate()) {
    LOG_INST(Warning) << "Update already run, exit";
    analytics.SetInstallerError(L"Update already is in progress",
                                static_cast<int>(InstallerExitCode::InstallerAlreadyLaunched));
    return InstallerExitCode::InstallerAlreadyLaunched;
  }
  // Only the holder of the lock hands a reply on, so a busy call keeps another chain's file.
  updater.SaveResponseToFile();
  LOG_INST(Info) << "Prepare to update installer ...";
  LOG_INST(Debug) << L"UpdateInstaller_Prepare. origCmd: " << Log::Excerpt(args);
  LOG_INST(Debug) << "Save origin downloader params ...";
  WebDownloaderData::Instance().Impl().SaveOriginDownloaderParams();

  const std::wstring source = RunningExecutable();
  // Must come before MakeCopyFolder: the sweep spares only the running executable's folder and
  // would delete a new one as stale.
  RemoveStaleTempCopies();
  const FSUtilBase::FolderHandle folder = MakeCopyFolder();
  // Points at `folder`, so it is declared after it and destroyed before it. `held` is declared
  // later still, so on an exception the copy's handle is released before this guard empties the
  // folder.
  UnstartedCopyFolder made(folder);
  std::wstring copy;
  try {
    copy = CopyInto(source, folder);
  } catch (const std::system_error& e) {
    ThrowCopyFailure(e);
  } catch (const std::exception& e) {
    ThrowCopyFailure(e);
  }
  // The path is quoted because it may contain spaces; with args "/quiet" the line ends in
  // "/update=start /quiet".
  std::wstring commandLine = L"\"" + copy + L"\" /update=start";
  if (!args.empty()) commandLine += L" " + args;

  // The copy runs elevated: it is opened again through its folder and held against change from its check
  // until it has started.
  std::unique_ptr<HeldFile> held;
  try {
    held = std::make_unique<HeldFile>(folder, GetInstallerFileName());
  } catch (const std::system_error& e) {
    ThrowCopyFailure(e);
  }
  // The signature is checked on the held handle, so the verdict is about the very file that is
  // kept from changing until the start.
  if (!CheckSignature(held->handle(), copy, L"")) {
    // The hold is dropped before the deletion so that it does not stand in its way. Whatever
    // remains is left to `made`, which removes the folder as the exception passes.
    held.reset();
    folder.DeleteEntry(GetInstallerFileName());
    throw UpdateError(L"Installer signature is invalid.",
                      __getttext_translate(L"Installer signature is invalid."));
  }
  // The copy is started by its path: only while that path leads to the folder held.
  if (!folder.StillAtPath()) {
    // The same order as after a bad signature; the entry is deleted through the folder's handle,
    // so this works although the path no longer leads there.
    held.reset();
    folder.DeleteEntry(GetInstallerFileName());
    const std::wstring text = L"Cannot start update process: " + folder.path() + L" is no longer at its path";
    LOG_INST(Error) << text;
    throw UpdateError(text, __getttext_translate(L"Cannot start update process"));
  }
  // Set up before the process is created, so that it already exists when the copy begins to run.
  const UpdateMutexHandOver handOver;
  if (!CreateProcessNoWait(commandLine, 0, false))
    throw UpdateError(L"Cannot start update process", __getttext_translate(L"Cannot start update process"));
  // Called straight after the start and before the wait, so that nothing going wrong later deletes
  // the folder of a running copy.
  made.Keep();
  // The wait happens while `lock` and `held` are still in scope; both end only when the method
  // returns.
  handOver.WaitTaken(kHandOverWait);
  return InstallerExitCode::Success;
}

}  // namespace TrelisInstaller
