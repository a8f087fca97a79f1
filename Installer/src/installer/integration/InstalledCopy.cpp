#include "integration/InstalledCopy.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <future>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "config/ModulesInfo.h"
#include "errors/ErrorText.h"
#include "folders/ProductFolders.h"
#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "fs/RestartDeletion.h"
#include "integration/InstallerClass.h"
#include "integration/ProgramsAndFeatures.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "proc/ProcUtil.h"
#include "security/AdministratorsOnly.h"
#include "telemetry/StatImpl.h"
#include "update/HeldFile.h"
#include "update/SignatureCheck.h"
#include "update/VerifiedStart.h"
#include "version/FileVersion.h"

namespace TrelisInstaller {
namespace {

constexpr int kSignatureError = 16201;
constexpr int kOtherError = 16211;
constexpr int kUnknownError = 16212;
// InstallerExitCode UpdateInstallerFail.
constexpr int kUpdateInstallerFail = 17;
constexpr DWORD kUserLanguage = 0x0400;
constexpr DWORD kEnglish = 1033;
constexpr DWORD kPauseBeforeRetries = 420;
constexpr DWORD kPauseBetweenRetries = 1620;
constexpr int kRetries = 3;
constexpr DWORD kCopyChunk = 1u << 20;
// How long the copy waits for the installed copy's other runs to end.
constexpr DWORD kOtherRunsWaitMs = 30'000;

// Appends the bytes of `source` to the file open under `copy`; the Windows error, 0 on success.
DWORD CopyBytes(const std::wstring& source, HANDLE copy) {
  const FSUtilBase::FileHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (from.get() == INVALID_HANDLE_VALUE) return GetLastError();
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return GetLastError();
    if (read == 0) return ERROR_SUCCESS;
    for (DWORD done = 0; done < read;) {
      DWORD written = 0;
      if (!WriteFile(copy, buffer.data() + done, read - done, &written, nullptr)) return GetLastError();
      done += written;
    }
  }
}

// Whether the copy written under `copy` is signed by the publisher and on the disk, both asked at once: the
// check reads what the flush writes out. Throws installer_signature_error for a copy that fails the check;
// the Windows error of the flush otherwise, 0 on success.
DWORD CheckAndFlush(HANDLE copy, const std::wstring& path) {
  auto flushed = std::async(std::launch::async,
                            [copy] { return FlushFileBuffers(copy) ? ERROR_SUCCESS : GetLastError(); });
  const bool signedValidly = CheckSignature(copy, path, L"");
  const DWORD error = flushed.get();
  if (!signedValidly) throw installer_signature_error("Installer signature is invalid.");
  return error;
}

void Discard(HANDLE copy) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(copy, FileDispositionInfo, &disposition, sizeof disposition);
}

// Writes the source into a new file beside `target`, made through the target's folder where nothing (not even
// a link) stands and held without sharing, checks the signature of that very file through its handle and
// moves it over the target through the folder (a link there is replaced, never followed): a failure leaves
// the target as it was. The Windows error, 0 on success; a copy that fails the check throws
// installer_signature_error.
DWORD ReplaceWithCopy(const std::wstring& source, const std::wstring& target) {
  try {
    const FSUtilBase::FolderHandle folder = FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(target));
    const std::wstring name = winsim::winpath::FileName(target);
    const std::wstring next = name + L".new";
    folder.DeleteEntry(next);
    const FSUtilBase::FileHandle copy(folder.CreateEntry(next, GENERIC_READ | GENERIC_WRITE | DELETE));
    if (copy.get() == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD error = CopyBytes(source, copy.get());
    if (error == ERROR_SUCCESS) {
      try {
        error = CheckAndFlush(copy.get(), target + L".new");
      } catch (const installer_signature_error&) {
        Discard(copy.get());
        throw;
      }
    }
    if (error == ERROR_SUCCESS) error = folder.MoveHere(copy.get(), name);
    if (error != ERROR_SUCCESS) Discard(copy.get());
    return error;
  } catch (const FSUtilBase::FileLayerError& e) {
    return e.error();
  }
}

// What stands at the installed copy's place.
enum class CopyCheck { Missing, Verified, Refused };

// Checks the copy at `target`, opened through its folder (opened without passing a link) and held: one that
// fails the signature check is deleted (when that fails, at the next restart under a name it takes in its
// folder, which frees its place for the new copy) so that nothing ever runs it,
// and a link at its place goes as a link alone, whatever it leads to.
CopyCheck CheckInstalledCopy(const std::wstring& target) {
  const std::wstring name = winsim::winpath::FileName(target);
  std::optional<FSUtilBase::FolderHandle> folder;
  try {
    folder = FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(target));
    const HeldFile held(*folder, name);
    if (CheckSignature(held.handle(), target, L"")) return CopyCheck::Verified;
    LOG_INST(Warning) << L"The installer copy " << target
                      << L" is not signed by the publisher; it is deleted";
  } catch (const FSUtilBase::LinkedPathError& e) {
    LOG_INST(Error) << e.what();
    return CopyCheck::Refused;
  } catch (const FSUtilBase::FileLayerError& e) {
    if (e.error() == ERROR_FILE_NOT_FOUND || e.error() == ERROR_PATH_NOT_FOUND) return CopyCheck::Missing;
    LOG_INST(Error) << e.what();
    return CopyCheck::Refused;
  } catch (const std::system_error& e) {
    const auto error = static_cast<DWORD>(e.code().value());
    if (error == ERROR_FILE_NOT_FOUND) return CopyCheck::Missing;
    if (error != ERROR_STOPPED_ON_SYMLINK) {
      LOG_INST(Error) << e.what();
      return CopyCheck::Refused;
    }
    LOG_INST(Warning) << L"A link stands at " << target << L"; it is deleted";
  }
  if (const DWORD error = folder->DeleteEntry(name);
      error != ERROR_SUCCESS && FSUtilBase::DeleteAtRestart(*folder, name) != ERROR_SUCCESS) {
    LOG_INST(Error) << L"Cannot delete " << target << L": " << WinCommon::ErrorCodeToTextW(error, kEnglish);
  }
  return CopyCheck::Refused;
}

// New entries of the copy's folder are for the administrators only; what is in it keeps its own rights. The
// folder is opened (made where missing) without passing a link and restricted through its handle; one that
// cannot be restricted (a link on the way among them) is not written into, not even by a retry.
void RestrictFolder(const std::wstring& folder) {
  try {
    const FSUtilBase::FolderHandle opened =
        FSUtilBase::FolderHandle::OpenOrCreate(folder, FSUtilBase::FolderHandle::Use::Secure);
    if (RestrictToAdministrators(opened.get())) return;
  } catch (const FSUtilBase::LinkedPathError& e) {
    LOG_INST(Error) << e.what();
  } catch (const FSUtilBase::FileLayerError& e) {
    throw std::system_error(static_cast<int>(e.error()), std::system_category(), e.what());
  }
  throw std::runtime_error("Cannot restrict " + winsim::ToUtf8(folder) + " to administrators");
}

class CopyRun {
 public:
  CopyRun() : startTick_(GetTickCount()) {}

  std::wstring source;
  std::wstring target;
  bool copyFailed = false;
  bool unregistered = false;
  bool placed = false;  // this run wrote the copy and checked the file it wrote
  bool failed = false;  // a failure of the copy was reported

  void ReportCopied() const {
    StatImpl::Instance().AppendInstallModule(true, GetInstallerFileName(),
                                             Config::FileVersion::InstallerVersion(), source, L"", startTick_,
                                             L"", 0);
  }
  // The copy failed: an analytics item, then what a failed registration reports too.
  void ReportCopyFailure(const std::wstring& text, const std::wstring& englishText, int code) {
    failed = true;
    StatImpl::Instance().AppendInstallModule(false, GetInstallerFileName(),
                                             Config::FileVersion::InstallerVersion(), source, L"", startTick_,
                                             englishText, code);
    ReportFailure(text, englishText);
  }
  // The first installer error of the run stays.
  static void ReportFailure(const std::wstring& text, const std::wstring& englishText) {
    StatImpl& analytics = StatImpl::Instance();
    if (!analytics.HasInstallerError()) analytics.SetInstallerError(englishText, kUpdateInstallerFail);
    Options::OptionsImpl::Instance().SetProperty(MainModuleName(), text);
  }
  static std::wstring MainModuleName() { return GetModulesInfo().at(tavr::Main).name; }

 private:
  // The duration of the copy item counts from here.
  const std::uint64_t startTick_;
};

void RunCopy(const std::wstring& option, const std::wstring& target, DWORD* exitCode = nullptr) {
  const std::wstring command = InstalledCopyCommand(target, option.c_str());
  LOG_INST(Debug) << L"call " << command;
  if (!RunVerified(target, option, exitCode)) {
    const DWORD error = GetLastError();
    throw std::system_error(
        static_cast<int>(error), std::system_category(),
        "Failed to run " + winsim::ToUtf8(command) + ": " + WinCommon::ErrorCodeToText(error));
  }
}

// Whether anything (a file, a link, what cannot be told) stands at the copy's place, seen through its folder
// without following a link.
bool SomethingAtCopysPlace(const std::wstring& target) {
  try {
    const FSUtilBase::FolderHandle folder = FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(target));
    const HANDLE entry = folder.OpenEntry(winsim::winpath::FileName(target), FILE_READ_ATTRIBUTES);
    const DWORD error = GetLastError();
    const FSUtilBase::FileHandle held(entry);
    return entry != INVALID_HANDLE_VALUE || error != ERROR_FILE_NOT_FOUND;
  } catch (const FSUtilBase::FileLayerError& e) {
    return e.error() != ERROR_FILE_NOT_FOUND && e.error() != ERROR_PATH_NOT_FOUND;
  }
}

// Steps up to the copy; a failure passes to the caller's handlers. The source is checked on its own before
// anything at the copy's place is judged, unregistered or deleted for it; into an empty place, the check of
// the copy as written (held from its check until it took its name) is the one that counts.
void CopyCurrentModule(CopyRun& run) {
  run.source = GetCurrentExePath();
  if (winsim::EqualsNoCase(run.source, run.target)) return;
  if (SomethingAtCopysPlace(run.target)) {
    LOG_INST(Debug) << "CheckSignature " << winsim::ToUtf8(run.source);
    if (!CheckSignature(run.source, L"")) throw installer_signature_error("Installer signature is invalid.");
  }
  RestrictFolder(winsim::winpath::Parent(run.target));
  // Another run of the copy (a check, a start by COM, a clean-up) keeps its file: it is waited for, never
  // ended, and while it still runs the copy stays as it is, registered.
  if (!WaitForInstalledInstallerToEnd(kOtherRunsWaitMs))
    throw std::system_error(static_cast<int>(ERROR_SHARING_VIOLATION), std::system_category(),
                            "copy_file: another run of the installed copy still runs");
  if (CheckInstalledCopy(run.target) == CopyCheck::Verified) {
    LOG_INST(Debug) << "Unreg installer COM ...";
    RunCopy(L"/UnregServer", run.target);
    run.unregistered = true;
  }
  LOG_INST(Debug) << L"Copy current module to " << run.target;
  if (const DWORD error = ReplaceWithCopy(run.source, run.target); error != ERROR_SUCCESS)
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "copy_file: " + WinCommon::ErrorCodeToText(error));
  run.placed = true;
  run.ReportCopied();
}

void RetryCopy(CopyRun& run) {
  Sleep(kPauseBeforeRetries);
  for (int attempt = 1; attempt <= kRetries; ++attempt) {
    LOG_INST(Debug) << "Retry copy " << attempt;
    DWORD error = ERROR_SUCCESS;
    try {
      error = ReplaceWithCopy(run.source, run.target);
    } catch (const installer_signature_error& e) {
      LOG_INST(Error) << e.what();
      const std::wstring text = winsim::FromUtf8(e.what());
      run.ReportCopyFailure(text, text, kSignatureError);
      return;
    }
    if (error == ERROR_SUCCESS) {
      run.copyFailed = false;
      run.failed = false;
      run.unregistered = true;
      run.placed = true;
      run.ReportCopied();
      StatImpl::Instance().ClearInstallerError();
      Options::OptionsImpl::Instance().RemoveProperty(CopyRun::MainModuleName());
      return;
    }
    const std::wstring text = WinCommon::ErrorCodeToTextW(error, kUserLanguage);
    LOG_INST(Error) << L"Failed to copy installer" << L" : " << text;
    run.ReportCopyFailure(text, WinCommon::ErrorCodeToTextW(error, kEnglish), static_cast<int>(error));
    if (attempt < kRetries) Sleep(kPauseBetweenRetries);
  }
}

// Registers the copy; a registration that fails or ends with a code other
// than 0 is answered.
std::optional<CopyRegistration::Failure> RegisterCopy(const CopyRun& run) {
  try {
    if (IsElevationEnabled() && !run.unregistered) return std::nullopt;
    // A copy this run placed was checked as it was written; the start checks the file it runs in any case.
    if (!run.placed) {
      const CopyCheck check = CheckInstalledCopy(run.target);
      if (check == CopyCheck::Missing) return std::nullopt;
      if (check == CopyCheck::Refused) throw installer_signature_error("Installer signature is invalid.");
    }
    LOG_INST(Debug) << "Reg installer COM ...";
    DWORD exitCode = 0;
    RunCopy(L"/RegServer", run.target, &exitCode);
    if (exitCode != 0)
      throw std::runtime_error("Failed to reg installer, exit code " + std::to_string(exitCode));
    return std::nullopt;
  } catch (const std::system_error& e) {
    LOG_INST(Error) << e.what();
    return CopyRegistration::Failure{
        winsim::FromUtf8(e.what()),
        WinCommon::ErrorCodeToTextW(static_cast<DWORD>(e.code().value()), kEnglish)};
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    return CopyRegistration::Failure{winsim::FromUtf8(e.what()), winsim::FromUtf8(e.what())};
  } catch (...) {
    LOG_INST(Error) << "Failed to reg installer";
    return CopyRegistration::Failure{L"Failed to reg installer", L"Failed to reg installer"};
  }
}

// The copy's steps before its registration; failures are reported.
CopyRun CopyApplication(bool retry) {
  CopyRun run;
  try {
    run.target = GetInstalledInstallerPath();
    if (run.target.empty()) {
      LOG_INST(Error) << "Failed to determine target installer path";
      return run;
    }
    CopyCurrentModule(run);
  } catch (const installer_signature_error& e) {
    LOG_INST(Error) << e.what();
    const std::wstring text = winsim::FromUtf8(e.what());
    run.ReportCopyFailure(text, text, kSignatureError);
  } catch (const std::system_error& e) {
    LOG_INST(Error) << e.what();
    const auto code = static_cast<DWORD>(e.code().value());
    run.ReportCopyFailure(winsim::FromUtf8(e.what()), WinCommon::ErrorCodeToTextW(code, kEnglish),
                          static_cast<int>(code));
    run.copyFailed = retry;
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    const std::wstring text = winsim::FromUtf8(e.what());
    run.ReportCopyFailure(text, text, kOtherError);
  } catch (...) {
    LOG_INST(Error) << "Failed to copy installer";
    run.ReportCopyFailure(L"Failed to copy installer", L"Failed to copy installer", kUnknownError);
  }
  if (run.copyFailed && !run.source.empty() && !run.target.empty()) RetryCopy(run);
  return run;
}

}  // namespace

std::wstring CopyRegApplication(bool retry) {
  const CopyRun run = CopyApplication(retry);
  if (run.target.empty()) return run.target;
  if (const auto failure = RegisterCopy(run)) CopyRun::ReportFailure(failure->text, failure->englishText);
  return run.target;
}

bool CopyAndRegisterApplication() {
  const CopyRun run = CopyApplication(false);
  if (run.target.empty()) return false;
  if (const auto failure = RegisterCopy(run)) {
    CopyRun::ReportFailure(failure->text, failure->englishText);
    return false;
  }
  return !run.failed;
}

CopyRegistration::CopyRegistration() {
  const CopyRun run = CopyApplication(false);
  target_ = run.target;
  if (target_.empty()) return;
  mainProperty_ = Options::OptionsImpl::Instance().GetProperty(CopyRun::MainModuleName());
  registration_ = std::async(std::launch::async, [run] { return RegisterCopy(run); });
}

CopyRegistration::~CopyRegistration() {
  // Also reached while an exception ends the run: a report that fails is logged, never thrown.
  try {
    Finish();
  } catch (const std::exception& e) {
    LOG_INST(Error) << "The installer's registration is not reported: " << e.what();
  }
}

void CopyRegistration::Finish() {
  if (!registration_.valid()) return;
  const std::optional<CopyRegistration::Failure> failure = registration_.get();
  if (!failure) return;
  // What the run reported meanwhile would have come after this failure, and stays.
  StatImpl& analytics = StatImpl::Instance();
  if (!analytics.HasInstallerError()) analytics.SetInstallerError(failure->englishText, kUpdateInstallerFail);
  auto& options = Options::OptionsImpl::Instance();
  if (options.GetProperty(CopyRun::MainModuleName()) == mainProperty_)
    options.SetProperty(CopyRun::MainModuleName(), failure->text);
}

void RegisterInstalledCopyWhenMissing() {
  try {
    const std::wstring target = GetInstalledInstallerPath();
    if (target.empty() || !winsim::EqualsNoCase(GetCurrentExePath(), target) || IsElevationEnabled()) return;
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    return;
  }
  LOG_INST(Warning) << "The installer's COM registration is missing; it is registered again";
  CopyRegApplication(false);
}

namespace {

// The other processes of the installed copy that run now, by process id.
std::map<DWORD, std::wstring> OtherInstalledRuns() {
  std::map<DWORD, std::wstring> running;
  GetProcessesCommandLines(GetInstallerFileName(), running,
                           winsim::winpath::Join(L"Quorvel 20", L"Installation"));
  running.erase(GetCurrentProcessId());
  return running;
}

}  // namespace

bool WaitForInstalledInstallerToEnd(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  bool logged = false;
  for (;;) {
    const std::map<DWORD, std::wstring> running = OtherInstalledRuns();
    if (running.empty()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      LOG_INST(Warning) << running.size() << " other run(s) of the installed copy still run after "
                        << timeoutMs / 1000 << " s";
      return false;
    }
    if (!logged) {
      LOG_INST(Info) << "Waiting up to " << timeoutMs / 1000 << " s for " << running.size()
                     << " other run(s) of the installed copy to end";
      logged = true;
    }
    std::vector<HANDLE> processes;
    for (const auto& [id, commandLine] : running) {
      if (processes.size() == MAXIMUM_WAIT_OBJECTS) break;
      if (const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id)) processes.push_back(process);
    }
    // A process that ended between the listing and its opening is looked for again at once.
    if (!processes.empty())
      WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), TRUE,
                             static_cast<DWORD>(deadline - now));
    for (const HANDLE process : processes) CloseHandle(process);
  }
}

}  // namespace TrelisInstaller
