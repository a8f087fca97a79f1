/*
 * Finds, stops, kills and restarts the product application and the programs that load its
 * plug-ins. It works through two channels: process lists filtered by executable name and product
 * folder, and the application's own automation object, called late-bound by method name. Each
 * automation call takes the same path, from CreateWndInfoStorage through MethodId to Call, and
 * failures travel up as _com_error until the calling method turns them into a result code, a log
 * line or false. Stopping goes from polite to hard: a careful request, a forced one, then killing
 * by name. Nothing is kept between calls apart from the constant tables.
 */
#include "integration/RunningAppChecker.h"

#include <cwchar>
#include <future>
#include <map>
#include <sstream>
#include <vector>

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/date_time/posix_time/time_serialize.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <winsim/comdef.h>
#include <winsim/errors.h>
#include <winsim/process.h>

#include "errors/ComError.h"
#include "folders/ProductFolders.h"
#include "integration/AppMdiData.h"
#include "integration/FeatureMaker.h"
#include "integration/WndInfoStorage.h"
#include "log/Log.h"
#include "options/IOptions.h"
#include "os/ComInitializer.h"
#include "proc/ProcUtil.h"
#include "update/VerifiedStart.h"

namespace TrelisInstaller {

namespace {

constexpr wchar_t kLauncherExe[] = L"quorvel-launcher.exe";
constexpr wchar_t kTrayExe[] = L"tray-app.exe";
// Handed to the application as the second argument of its stop method, for the careful and the
// forced request alike; this code starts no timer of its own.
constexpr DWORD kStopTimeoutMs = 10000;
// The longest instance-data text read.
constexpr std::size_t kMaxInstanceData = 64 * 1024;

// Searched as plain substrings of a command line. "--update" is contained in the four longer
// switches, so a match of it alone marks an instance as an update instance.
const wchar_t* const kUpdateSwitches[] = {L"--update-show-in-notifications", L"--update-show-in-tray",
                                          L"--update-notifications-events", L"--update-silent", L"--update"};

// One plug-in host. An empty `dlls` means that the executable name alone identifies it; otherwise
// IsHostAppRunning also passes the names of the plug-in modules to look for.
struct HostApp {
  const wchar_t* exe;
  std::vector<std::wstring> dlls;
  bool inProductFolder;  // detected and killed only under the product folder
};

// The position in this list is the HostAppKind number, so kind 3 is winword.exe and kind 8 is
// tessel-app.exe. Inserting or reordering entries changes what callers' numbers mean; new hosts
// belong at the end.
const std::vector<HostApp>& HostApps() {
  static const std::vector<HostApp> apps{
      {L"iexplore.exe", {L"tessel-ie-helper.dll", L"tessel-ie-plugin.dll"}, false},
      {L"firefox.exe", {}, false},
      {L"chrome.exe", {}, false},
      {L"winword.exe", {L"tessel-word-plugin.dll"}, false},
      {L"excel.exe", {L"tessel-excel-plugin.dll"}, false},
      {L"powerpnt.exe", {L"tessel-powerpoint-plugin.dll"}, false},
      {L"mspub.exe", {L"tessel-publisher-plugin.dll"}, false},
      {L"outlook.exe", {L"tessel-outlook-plugin.dll"}, false},
      {L"tessel-app.exe", {}, true},
  };
  return apps;
}

// The backslashes on both sides make the name match a whole folder only: "C:\Apps\Quorvel
// 20\quorvel.exe" matches, a folder "Quorvel 200" does not. The comparison is case-sensitive, and
// an empty path never matches.
bool InProductFolder(const std::wstring& path) {
  return path.find(std::wstring(L"\\") + kProductFolder + L"\\") != std::wstring::npos;
}

// The application's automation object; throws _com_error.
IDispatchPtr CreateWndInfoStorage() {
  DWORD context = CLSCTX_ALL;
  // On 64-bit Windows this asks COM for the 64-bit registration of the server, whatever the
  // bitness of the calling process.
  if (Is64BitOS()) context |= CLSCTX_ACTIVATE_64_BIT_SERVER;
  IUnknown* unknown = nullptr;
  const HRESULT created = CoCreateInstance(WSLib::CLSID_WndInfoStorage, nullptr, context, IID_IUnknown,
                                           reinterpret_cast<void**>(&unknown));
  if (FAILED(created)) throw _com_error(created);
  // `false` takes over the reference CoCreateInstance returned instead of adding one, and the
  // smart pointer releases it even when the query below throws. The returned IDispatchPtr does the
  // same with its reference.
  const IUnknownPtr owner(unknown, false);
  IDispatch* storage = nullptr;
  const HRESULT queried = owner->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&storage));
  if (FAILED(queried)) throw _com_error(queried);
  return IDispatchPtr(storage, false);
}

// The method's id; nothing when the object has no such method.
std::optional<DISPID> MethodId(const IDispatchPtr& storage, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  const HRESULT hr = storage->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  // An unknown name is an expected answer, for an application without that method, and so is kept
  // apart from real failures, which throw.
  if (hr == DISP_E_UNKNOWNNAME) return std::nullopt;
  if (FAILED(hr)) throw _com_error(hr);
  return id;
}

// Calls the method with the arguments in their order; throws _com_error.
_variant_t Call(const IDispatchPtr& storage, DISPID id, std::vector<_variant_t> arguments) {
  // Dispatch arguments go last to first.
  std::vector<VARIANTARG> reversed(arguments.rbegin(), arguments.rend());
  // `reversed` holds bitwise copies of the variants, so strings in them still belong to
  // `arguments`, which outlives the call. Clearing the copies as well would free those strings
  // twice.
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  _variant_t result;
  EXCEPINFO exception{};
  const HRESULT hr = storage->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &exception, nullptr);
  // The caller owns these three strings once Invoke has filled them, so they are freed before
  // either throw below.
  if (exception.bstrSource) SysFreeString(exception.bstrSource);
  if (exception.bstrDescription) SysFreeString(exception.bstrDescription);
  if (exception.bstrHelpFile) SysFreeString(exception.bstrHelpFile);
  // DISP_E_EXCEPTION only says that the method itself failed; the cause is in `scode`.
  // DoStopUserApps depends on getting that code, since it compares it with the cancel and time-out
  // errors.
  if (hr == DISP_E_EXCEPTION) throw _com_error(exception.scode ? exception.scode : E_FAIL);
  if (FAILED(hr)) throw _com_error(hr);
  return result;
}

std::string ComText(const _com_error& e) {
  return WinCommon::GetComErrorTextUtf8(e);
}

}  // namespace

bool IsHibernatedInstanceData(const std::wstring& xml) {
  // The limit counts characters, not bytes, and is checked before any parsing.
  if (xml.size() > kMaxInstanceData) return false;
  try {
    std::wistringstream stream(xml);
    boost::archive::xml_wiarchive archive(stream);
    AppMdiData data;
    // The archive checks tag names, so "res" has to be the name the text was written with; a
    // mismatch throws and ends as false.
    archive >> boost::serialization::make_nvp("res", data);
    return data.hibernated == 1;
  } catch (...) {
    return false;
  }
}

// `processId` is written only when an instance is found, so a caller should initialise it. With
// several instances, the first one listed under the product folder is reported.
bool RunningAppChecker::IsZentiAppRunning(DWORD* processId) {
  const std::wstring exe = GetAppExeName();
  LOG_INST(Debug) << L"Check is app running " << exe << L" " << kProductFolder;
  DWORD found = 0;
  if (TerminateProcessesByName(exe, true, std::wstring(kProductFolder))) {
    for (const DWORD id : GetProcessIdsByName(exe))
      if (InProductFolder(GetProcessImagePath(id))) {
        found = id;
        break;
      }
  }
  LOG_INST(Debug) << L"Check is app running " << exe << L" " << kProductFolder << L": "
                  << (found ? L"YES" : L"NO") << L" PID: " << found;
  if (found && processId) *processId = found;
  return found != 0;
}

// HostAppKind is a plain int, hence the range check; a number outside the table answers false.
// Kind 8 must run under the product folder, kind 1 counts by name alone, and kind 3 is searched
// for together with its plug-in module.
bool RunningAppChecker::IsHostAppRunning(HostAppKind kind) {
  if (kind < 0 || kind >= static_cast<int>(HostApps().size())) return false;
  const HostApp& app = HostApps()[kind];
  if (app.inProductFolder) return FindProcessesByName(app.exe, {}, std::wstring(kProductFolder));
  if (app.dlls.empty()) return FindProcessesByName(app.exe, {});
  return FindProcessesByName(app.exe, app.dlls, std::wstring(kProductFolder), true);
}

// The module list plays no part here: for kind 3 the request names winword.exe without a folder,
// whether or not the plug-in is loaded. Only kind 8 is limited to the product folder.
bool RunningAppChecker::KillApp(HostAppKind kind) {
  if (kind < 0 || kind >= static_cast<int>(HostApps().size())) return false;
  const HostApp& app = HostApps()[kind];
  LOG_INST(Debug) << L"Kill " << app.exe;
  return TerminateProcessesByName(
      app.exe, false, app.inProductFolder ? std::optional<std::wstring>(kProductFolder) : std::nullopt);
}

StopResult RunningAppChecker::DoStopUserApps(bool carefully) {
  LOG_INST(Debug) << "Stop applications " << (carefully ? "carefully" : "force") << " ...";
  try {
    const IDispatchPtr storage = CreateWndInfoStorage();
    if (!storage) {
      LOG_INST(Error) << "Failed to stop applications: failed to query WSLib::IWndInfoStorage interface!";
      return StopNoInterface;
    }
    const std::optional<DISPID> id = MethodId(storage, WSLib::kStopUserApps);
    if (!id) {
      LOG_INST(Error) << "Failed to stop applications: StopUserApps method not found!";
      return StopFailed;
    }
    Call(storage, *id, {_variant_t(carefully), _variant_t(static_cast<long>(kStopTimeoutMs))});
    return StopDone;
  } catch (const _com_error& e) {
    // A failed creation of the object arrives here too, so it usually ends as StopFailed;
    // StopNoInterface is left for a null object and for exceptions that are not COM errors.
    LOG_INST(Warning) << "Failed to stop applications: " << ComText(e);
    if (e.Error() == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return StopCancelledByUser;
    if (e.Error() == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) return StopTimedOut;
    return StopFailed;
  } catch (...) {
    LOG_INST(Error) << "Failed to stop applications! Unknown error!";
    return StopNoInterface;
  }
}

// False does not mean that everything is closed: after a time-out, any answer but 2 and 12 returns
// false and leaves the applications open. A missing prompt counts as answer 0 and ends the same
// way.
bool RunningAppChecker::StopUserApps(const ForceClosePrompt& prompt) {
  LOG_INST(Info) << "Stop application ...";
  const StopResult result = DoStopUserApps(true);
  if (result == StopTimedOut) {
    const int choice = prompt ? prompt() : 0;
    if (choice == 2) return true;
    if (choice != 12) return false;
  } else if (result != StopDone && result != StopFailed && result != StopNoInterface) {
    return result == StopCancelledByUser;
  }
  // Reached after a successful careful stop as well as after a failed one or answer 12. The result
  // of the forced request is ignored because the kill that follows deals with what remains.
  DoStopUserApps(false);
  KillZentiApp();
  return false;
}

void RunningAppChecker::KillZentiApp() {
  // Only the main executable decides whether another round runs; launcher and tray are killed
  // along with it. The limit of 100 rounds ends the loop when a process cannot be terminated.
  for (int round = 0; round < 100 && IsZentiAppRunning(); ++round) {
    for (const std::wstring& exe : {GetAppExeName(), std::wstring(kLauncherExe), std::wstring(kTrayExe)}) {
      LOG_INST(Debug) << L"Kill " << exe;
      TerminateProcessesByName(exe, false, std::wstring(kProductFolder));
    }
  }
}

void RunningAppChecker::RestartZenti(const ForceClosePrompt& prompt) {
  LOG_INST(Info) << "Restart current app ...";
  if (StopUserApps(prompt)) return;
  LOG_INST(Info) << "Run application ...";
  RunApplication();
}

namespace {

// Steps 1 to 4 of the stop: the background instances go, and the options
// record whether a visible one is left.
void KillBackgroundApps(Options::IOptions& options) {
  // Without a running application the options stay untouched, and launcher and tray processes are
  // left alone.
  if (!RunningAppChecker::IsZentiAppRunning()) return;
  bool killed = false;
  for (const wchar_t* exe : {kLauncherExe, kTrayExe}) {
    std::map<DWORD, std::wstring> commandLines;
    GetProcessesCommandLines(exe, commandLines, std::wstring(kProductFolder));
    for (const auto& [id, commandLine] : commandLines) killed |= KillProcessById(id);
  }
  const std::wstring exe = GetAppExeName();
  std::map<DWORD, std::wstring> commandLines;
  GetProcessesCommandLines(exe, commandLines, std::wstring(kProductFolder));
  for (const auto& [id, commandLine] : commandLines) {
    bool background = false;
    for (const wchar_t* flag : kUpdateSwitches) background |= commandLine.find(flag) != std::wstring::npos;
    // The automation query comes last because the switch test is cheaper and settles update
    // instances without it.
    if (!background && commandLine.find(exe) != std::wstring::npos)
      background = RunningAppChecker::IsAppHibernated(id);
    if (background) killed |= KillProcessById(id);
  }
  // The application ran on entry, so if nothing was killed it counts as visible without a second
  // look. After a kill, it is checked again: a lone hibernated instance is gone by then and
  // records nothing.
  if (!killed || RunningAppChecker::IsZentiAppRunning()) options.SetAppWasRunning(true);
}

}  // namespace

void RunningAppChecker::StopBackgroundApps(Options::IOptions& options,
                                           const AppDetectionRestart& restartDetection) {
  // The kill has to come first for the new detection to see its effect. `restartDetection` must
  // hold a function, as an empty one throws when called.
  KillBackgroundApps(options);
  restartDetection();
}

bool RunningAppChecker::IsAppHibernated(DWORD processId) {
  try {
    const IDispatchPtr storage = CreateWndInfoStorage();
    const std::optional<DISPID> id = MethodId(storage, WSLib::kGetAppInstanceData);
    if (!id) return false;
    DWORD session = 0;
    ProcessIdToSessionId(processId, &session);
    wchar_t b2b[64], b2bb[64];
    // Session 1 gives "Quorvel MDI-APP B2B 0001". If the session lookup fails, `session` keeps its
    // 0 and the keys end in 0000.
    std::swprintf(b2b, 64, L"%ls MDI-APP B2B %04u", L"Quorvel", static_cast<unsigned>(session));
    std::swprintf(b2bb, 64, L"%ls MDI-APP B2BB %04u", L"Quorvel", static_cast<unsigned>(session));
    for (const std::wstring& key :
         {std::wstring(L"Quorvel MDI-APP"), std::wstring(b2b), std::wstring(b2bb)}) {
      // Each key has its own try, so a key the application cannot answer is logged and the next is
      // still asked. When none answers, the result is false and KillBackgroundApps spares the
      // process.
      try {
        const _variant_t data =
            Call(storage, *id, {_variant_t(key.c_str()), _variant_t(static_cast<long>(processId))});
        if (data.vt == VT_BSTR && data.bstrVal &&
            IsHibernatedInstanceData(std::wstring(data.bstrVal, SysStringLen(data.bstrVal))))
          return true;
      } catch (const _com_error& e) {
        LOG_INST(Debug) << L"failed to get " << key << L" app data: " << ComText(e);
      }
    }
  } catch (const _com_error& e) {
    LOG_INST(Error) << "check IsAppHibernated failed: " << ComText(e);
  } catch (...) {
    LOG_INST(Error) << "check IsAppHibernated failed!";
  }
  return false;
}

void RunningAppChecker::RescanPlugins(Options::IOptions& options) {
  const Options::ExtraMode_t mode = options.GetExtraMode();
  if (mode == Options::ExtraMode_t::Update || mode == Options::ExtraMode_t::ModuleRequest ||
      mode == Options::ExtraMode_t::AutoUpdate) {
    const std::wstring copy = GetInstalledInstallerPath();
    if (!copy.empty()) RunVerified(copy, L"/call-rescan-plugins");
    return;
  }
  // On a task of its own, so that the caller's apartment plays no part.
  std::async(std::launch::async, [] {
    try {
      // Declared before `storage`, so that the automation object is released while COM is still
      // initialised on this thread.
      const ComInitializer com(COINIT_APARTMENTTHREADED);
      const IDispatchPtr storage = CreateWndInfoStorage();
      if (const std::optional<DISPID> id = MethodId(storage, WSLib::kRescanPlugins)) Call(storage, *id, {});
    } catch (const _com_error& e) {
      LOG_INST(Debug) << "RescanPlugins failed: " << ComText(e);
    } catch (...) {
      LOG_INST(Debug) << "RescanPlugins failed";
    }
  }).wait();
}

}  // namespace TrelisInstaller
