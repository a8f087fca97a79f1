#include "install/MsiInstaller.h"

#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/user.h>
#include <winsim/winpath.h>

#include "commandline/CommandLine.h"
#include "folders/ProductFolders.h"
#include "install/MsiProgress.h"
#include "log/Log.h"
#include "msi/InstallLock.h"
#include "msi/InstallerBusy.h"
#include "msi/LastInstallPercent.h"
#include "msi/MsiErrors.h"
#include "options/OptionsImpl.h"
#include "proc/ProcUtil.h"
#include "service/Service.h"

namespace TrelisInstaller {
namespace {

constexpr int kIdOk = 1, kIdCancel = 2, kIdAbort = 3;
constexpr DWORD kMessageFilter = 0x7FDF;
constexpr wchar_t kRestartManagerArguments[] = L"MSIRESTARTMANAGERCONTROL=0 MSIRMSHUTDOWN=2";
// Keeps a log file name well inside the limits of a name and of a path.
constexpr size_t kMaxLogNamePart = 64;

// A pause mutex, closed when neither the pause nor a waiting handler needs
// it any more.
using PauseMutex = std::shared_ptr<void>;

// The process-wide state of the handler. The install lock is MsiInstallLock.
struct MsiObject {
  std::mutex callLock;
  std::mutex stateLock;  // the pause mutex
  MsiInstaller::ProgressCallback callback;
  std::atomic<int> cancelFlag{0};
  PauseMutex pause;
  bool firstMessage = true;
  MsiProgress progress;
  std::exception_ptr handlerError;
};

MsiObject& Object() {
  static auto* object = new MsiObject;
  return *object;
}

PauseMutex CurrentPause() {
  std::lock_guard lock(Object().stateLock);
  return Object().pause;
}

// Waits while the pause mutex is held by the pausing thread; a pause that
// replaced it while this thread waited is waited for in turn.
void WaitWhilePaused() {
  for (PauseMutex pause = CurrentPause(); pause;) {
    const DWORD wait = WaitForSingleObject(pause.get(), INFINITE);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(pause.get());
    PauseMutex current = CurrentPause();
    if (current == pause || wait == WAIT_FAILED) return;
    pause = std::move(current);
  }
}

// Nobody can answer a box in a run without windows.
bool IsSilentRun() {
  return CommandLine::Instance().HasParam(L"/quiet");
}

int Answer(UINT type, const std::wstring& text) {
  MsiObject& o = Object();
  const std::string narrow = winsim::ToUtf8(text);
  switch (type >> 24) {
    case 0x00:
      throw MSIInstaller::MsiCustomError(16207, narrow);
    case 0x01: {
      if (!(type & 2)) throw MSIInstaller::MsiCustomError(16208, narrow);
      // A silent run takes the button set's way out without a box.
      if (IsSilentRun()) return (type & 0xF) == 2 ? kIdAbort : kIdCancel;
      return MessageBoxW(nullptr, text.c_str(), L"Installation error", type);
    }
    case 0x02:
      LOG_INST(Warning) << L"Windows Installer warning: " << text;
      return kIdOk;
    case 0x03:
    case 0x04:
      return 1;
    case 0x06:
      return 0;
    case 0x07:
      throw MSIInstaller::MsiCustomError_NoSpace(narrow);
    case 0x08:
    case 0x09:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
      return 1;
    case 0x0A:
      if (const auto percent = o.progress.OnRecord(text)) {
        LastInstallPercent() = *percent;
        if (o.callback) o.callback(*percent);
      }
      return 1;
    default:
      return 0;
  }
}

// The handler never lets an exception into the Windows Installer: it keeps
// the first one, answers cancel, and Install raises it after the call.
int Handler(LPVOID, UINT type, LPCWSTR text) {
  MsiObject& o = Object();
  WaitWhilePaused();
  if (o.handlerError || o.cancelFlag.load() == 1) return kIdCancel;
  if (o.firstMessage) {
    MsiSetInternalUI(INSTALLUILEVEL_BASIC, nullptr);
    o.firstMessage = false;
  }
  if (!text) return 0;
  try {
    return Answer(type, text);
  } catch (...) {
    o.handlerError = std::current_exception();
    return kIdCancel;
  }
}

// The Windows Installer log mode letters of the run.
std::wstring LogMode() {
  return Options::OptionsImpl::Instance().GetInstallLogMode();
}

// A product or package name as part of a log file name: letters, digits, blanks and "._-" stay, any other
// character becomes "_", so that the name stays one file name inside one quoted command-line token.
std::wstring LogFileNamePart(const std::wstring& name) {
  std::wstring part = name.substr(0, kMaxLogNamePart);
  for (wchar_t& c : part)
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
          std::wstring_view(L" ._-").find(c) != std::wstring_view::npos))
      c = L'_';
  return part;
}

std::wstring LogFilePath(const std::wstring& folder, const std::wstring& action, const std::wstring& name) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  wchar_t stamp[32];
  std::wcsftime(stamp, 32, L"%Y.%m.%d_%H.%M.%S", &local);
  return winsim::winpath::Join(folder,
                               std::wstring(stamp) + L"-" + action + L"-" + LogFileNamePart(name) + L".log");
}

std::wstring Msiexec() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return L"\"" +
         winsim::winpath::Join(length > 0 && length < MAX_PATH ? folder : L"C:\\Windows\\System32",
                               L"msiexec.exe") +
         L"\"";
}

// Runs an msiexec command line and judges its exit code.
void RunMsiexec(const std::wstring& commandLine) {
  DWORD exitCode = 0;
  if (!CreateProcessWait(commandLine, 0, INFINITE, false, &exitCode)) {
    const DWORD error = GetLastError();
    throw MSIInstaller::MsiExecError(static_cast<int>(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND));
  }
  if (exitCode == ERROR_SUCCESS_REBOOT_REQUIRED || exitCode == 3011) {
    LOG_INST(Warning) << L"msiexec succeeded and needs a restart (" << exitCode << L"): " << commandLine;
    return;
  }
  if (exitCode != 0) throw MSIInstaller::MsiExecError(static_cast<int>(exitCode));
}

// Starts the "msiserver" service when it does not run; failures are ignored.
// Asked by an install only, never by a driver that is made and not used:
// each service call changes the machine's service state. Start asks the
// state through the handle it starts the service with: one handle either way.
void MakeInstallerServiceRun() {
  try {
    WindowsSystemWrapers::Service(L"msiserver").Start();
  } catch (...) {
  }
}

// MsiInstallProductW, made again while another Windows Installer run holds
// the machine, within the machine's bound or until `cancelled`.
UINT InstallWhenInstallerFree(const std::wstring& path, const std::wstring& options,
                              const std::function<bool()>& cancelled) {
  const DWORD limit = WinCommon::InstallerBusyLimit();
  bool told = false;
  return WinCommon::CallWhileInstallerBusy(
      [&] {
        const UINT result = MsiInstallProductW(path.c_str(), options.c_str());
        if (result == WinCommon::kInstallAlreadyRunning && !std::exchange(told, true)) {
          LOG_INST(Warning) << L"Another Windows Installer run holds the machine; the install waits up to "
                            << limit / 1000 << L" s for it to end";
        }
        return result;
      },
      limit, cancelled);
}

}  // namespace

std::wstring BuildPropertyString(const std::map<std::wstring, std::wstring>& properties,
                                 bool restartManagerControl) {
  std::wstring text;
  for (const auto& [name, value] : properties) {
    text += name + L"=";
    if (value.find_first_of(L" \t\"") == std::wstring::npos) {
      text += value;
    } else {
      text += L'"';
      for (wchar_t c : value) text += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
      text += L'"';
    }
    text += L" ";
  }
  if (restartManagerControl) text += L"MSIRESTARTMANAGERCONTROL=\"0\" ";
  return text + L"REBOOT=ReallySuppress";
}

std::wstring MsiexecLogOption(const std::wstring& mode, const std::wstring& logFolder,
                              const std::wstring& action, const std::wstring& name) {
  if (mode.empty() || logFolder.empty() || name.empty()) return {};
  return L" /l" + mode + L" \"" + LogFilePath(logFolder, action, name) + L"\" ";
}

MsiInstaller::MsiInstaller(ProgressCallback progress) : progress_(std::move(progress)) {}

bool MsiInstaller::Install(const std::string& packagePath,
                           const std::map<std::wstring, std::wstring>& properties,
                           bool restartManagerControl) {
  MsiObject& o = Object();
  std::lock_guard install(MsiInstallLock());
  o.callback = progress_;
  o.cancelFlag = 0;
  o.firstMessage = true;
  o.progress.Reset();
  LastInstallPercent() = 0;
  o.handlerError = nullptr;
  MsiSetInternalUI(static_cast<INSTALLUILEVEL>(INSTALLUILEVEL_NONE | INSTALLUILEVEL_SOURCERESONLY), nullptr);
  MsiSetExternalUIW(&Handler, kMessageFilter, const_cast<wchar_t*>(L"InstallingMSIPackage"));
  if (cancelPending_.exchange(false)) return false;
  MakeInstallerServiceRun();

  const std::wstring options = BuildPropertyString(properties, restartManagerControl);
  LOG_INST(Debug) << "Install file: " << packagePath;
  LOG_INST(Debug) << L"Options: " << options;
  packagePath_ = packagePath;

  const std::wstring path = winsim::FromUtf8(packagePath);
  UINT result = ERROR_SUCCESS;
  {
    std::lock_guard call(o.callLock);
    o.cancelFlag = 0;
    // A cancel that came while the state was being reset still counts.
    if (cancelPending_.exchange(false)) return false;
    started_ = true;
    if (o.callback) o.callback(0);
    result = InstallWhenInstallerFree(path, options, [this] { return cancelPending_.load(); });
    // A cancel that came while another install held the machine installed nothing.
    if (result == WinCommon::kInstallAlreadyRunning && cancelPending_.exchange(false)) return false;
  }
  LOG_INST(Debug) << "MsiInstallProduct returned " << result;
  if (o.handlerError) std::rethrow_exception(std::exchange(o.handlerError, nullptr));
  if (result == ERROR_SUCCESS) return true;
  std::string text = MSIInstaller::ErrorCodeToText(static_cast<int>(result));
  if (text == std::to_string(result)) text = "MsiInstallProduct return error code " + std::to_string(result);
  throw MSIInstaller::MsiError(static_cast<int>(result), text);
}

void MsiInstaller::Cancel() {
  LOG_INST(Debug) << "Cancelling ...";
  cancelPending_ = true;
  MsiObject& o = Object();
  o.cancelFlag.exchange(1);
  if (const PauseMutex pause = CurrentPause()) ReleaseMutex(pause.get());
}

void MsiInstaller::ClearCancel() {
  cancelPending_ = false;
  Object().cancelFlag = 0;
}

void MsiInstaller::Pause(bool pause) {
  MsiObject& o = Object();
  std::lock_guard lock(o.stateLock);
  if (!pause) {
    if (o.pause) ReleaseMutex(o.pause.get());
    return;
  }
  HANDLE created = CreateMutexW(nullptr, TRUE, nullptr);
  if (!created) return;
  const PauseMutex previous = std::exchange(o.pause, PauseMutex(created, CloseHandle));
  // The replaced mutex lets its waiters go; its handle closes with the last of them.
  if (previous) ReleaseMutex(previous.get());
}

UninstallResult MsiInstaller::UnInstallByUpgradeCode(const std::wstring& upgradeCode,
                                                     const std::wstring& extraArguments) {
  std::lock_guard install(MsiInstallLock());
  LOG_INST(Debug) << L"Uninstall module by upgrade code " << upgradeCode;
  wchar_t product[39] = {};
  if (upgradeCode.empty() || MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 0, product) != ERROR_SUCCESS)
    return {L"", L"", true};
  UninstallResult result{L"", product, false};
  DWORD chars = 0;
  if (MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, nullptr, &chars) == ERROR_SUCCESS) {
    std::wstring version(chars + 1, L'\0');
    chars += 1;
    if (MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version.data(), &chars) == ERROR_SUCCESS)
      result.version.assign(version.c_str(), chars);
  }
  wchar_t name[520] = {};
  DWORD nameChars = 520;
  std::wstring logName =
      MsiGetProductInfoW(product, INSTALLPROPERTY_PRODUCTNAME, name, &nameChars) == ERROR_SUCCESS
          ? std::wstring(name, nameChars)
          : std::to_wstring(GetTickCount());
  if (logName.empty()) logName = std::to_wstring(GetTickCount());
  std::wstring commandLine = Msiexec() + L" /quiet /norestart /uninstall " + product + L" " +
                             kRestartManagerArguments + L" " +
                             MsiexecLogOption(LogMode(), GetLogDir(), L"uninstall", logName);
  if (!extraArguments.empty()) commandLine += L" " + extraArguments;
  RunMsiexec(commandLine);
  // msiexec's success counts only when the product is gone.
  for (DWORD index = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, index, product) == ERROR_SUCCESS;
       ++index)
    if (result.productCode == product) {
      LOG_INST(Error) << L"msiexec succeeded but " << result.productCode << L" is still installed";
      throw MSIInstaller::MsiExecError(ERROR_INSTALL_FAILURE);
    }
  result.succeeded = true;
  return result;
}

void MsiInstaller::RepairPackage(const std::wstring& packagePath) {
  const std::wstring name = winsim::winpath::Stem(packagePath);
  std::lock_guard install(MsiInstallLock());
  RunMsiexec(Msiexec() + L" /quiet /norestart /fpm \"" + packagePath + L"\" " + kRestartManagerArguments +
             L" " + MsiexecLogOption(LogMode(), GetLogDir(), L"repair", name));
}

void MsiInstaller::EnableMSILog(const std::wstring& packageName) {
  if (packageName.empty()) return;
  const std::wstring mode = packageName.find(L"-0.") != std::wstring::npos ? L"vmewuiarc" : LogMode();
  if (mode.empty() || GetLogDir().empty()) return;
  const std::wstring path = LogFilePath(GetLogDir(), L"install", packageName);
  try {
    static const std::map<wchar_t, DWORD> kFlags = {
        {L'm', 0x1},    {L'e', 0x2},    {L'w', 0x4},   {L'u', 0x8},   {L'i', 0x10},
        {L'o', 0x80},   {L'a', 0x100},  {L'r', 0x200}, {L'p', 0x400}, {L'c', 0x800},
        {L'v', 0x1000}, {L'x', 0x2000}, {L'*', 0xF9F},
    };
    DWORD flags = 0, attributes = 0;
    for (wchar_t c : mode) {
      if (c == L'+') attributes |= INSTALLLOGATTRIBUTES_APPEND;
      if (c == L'!') attributes |= INSTALLLOGATTRIBUTES_FLUSHEACHLINE;
      if (const auto flag = kFlags.find(c); flag != kFlags.end()) flags |= flag->second;
    }
    if (MsiEnableLogW(flags, path.c_str(), attributes) != ERROR_SUCCESS) {
      LOG_INST(Error) << L"MsiEnableLog for " << path << L" is failed.";
    }
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"Cannot create a " << path << L". Error: " << winsim::FromUtf8(e.what());
  }
}

int MsiInstaller::GetLastInstallPercent() {
  return LastInstallPercent();
}

}  // namespace TrelisInstaller
