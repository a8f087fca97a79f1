// Activation of local-server classes: the running class object, else a
// server started from the registration; and the elevation moniker. A class
// whose AppID has "RunAs" = "Interactive User" is served at the user's level
// for every caller: an elevated caller reaches the user's running class
// object, or starts the server without elevation.
#include "local_activation.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "apartment.h"
#include "call_security.h"
#include "class_registry.h"
#include "proxies.h"
#include "running_classes.h"

namespace winsim::com {
namespace {

constexpr DWORD kDefaultStartTimeoutMs = 120000;

DWORD StartTimeoutMs() {
  return MillisecondsSetting("/com/serverStartTimeoutMs", kDefaultStartTimeoutMs);
}

// A factory proxy over a new connection to the running server; null when none answers.
IClassFactory* ConnectRunning(REFCLSID clsid, bool elevated) {
  const auto socket = running::Find(clsid, elevated);
  if (!socket) return nullptr;
  const int fd = running::Connect(*socket);
  if (fd < 0) return nullptr;
  return MakeRemoteFactory(std::make_shared<Channel>(fd), clsid);
}

struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value) CloseHandle(value);
  }
};

// The machine-wide lock of the starts of one class's server for callers of
// one elevation; released when it goes. A starter that ended while holding
// it leaves it abandoned, which the next one takes.
class StartLock {
 public:
  StartLock(REFCLSID clsid, bool elevated)
      : mutex_(CreateMutexW(nullptr, FALSE, Name(clsid, elevated).c_str())) {}
  ~StartLock() {
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

  // False when the lock cannot be made or another start holds it past the deadline.
  bool Take(std::chrono::steady_clock::time_point deadline) {
    if (!mutex_) return false;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD wait = WaitForSingleObject(mutex_, static_cast<DWORD>(std::max<long long>(left.count(), 0)));
    owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    return owned_;
  }

 private:
  static std::wstring Name(REFCLSID clsid, bool elevated) {
    wchar_t text[39] = {};
    StringFromGUID2(clsid, text, 39);
    return std::wstring(L"winsim.com.starting.") + text + (elevated ? L".elevated" : L"");
  }

  HANDLE mutex_;
  bool owned_ = false;
};

// Whether the class's AppID names "Interactive User" as its "RunAs": its
// server runs at the user's level whoever asks for it.
bool RunsAsInteractiveUser(REFCLSID clsid, DWORD clsContext, bool machineOnly) {
  for (const REGSAM view : registry::ViewsOf(clsContext)) {
    const auto appId = registry::ClassString(clsid, L"", L"AppID", machineOnly, view);
    if (!appId) continue;
    const auto runAs = registry::AppIdString(*appId, L"RunAs", machineOnly, view);
    return runAs && EqualsNoCase(*runAs, L"Interactive User");
  }
  return false;
}

// Starts the class's server (elevated or not) and waits until it publishes
// the class. The registration is read as `machineOnly` says.
HRESULT StartServer(REFCLSID clsid, DWORD clsContext, bool machineOnly, bool elevated,
                    IClassFactory** factory) {
  std::optional<std::wstring> commandLine;
  REGSAM view = 0;
  for (const REGSAM candidate : registry::ViewsOf(clsContext)) {
    commandLine = registry::ClassString(clsid, L"\\LocalServer32", nullptr, machineOnly, candidate);
    view = candidate;
    if (commandLine && !commandLine->empty()) break;
    commandLine.reset();
  }
  if (!commandLine) return REGDB_E_CLASSNOTREG;
  // An elevated start carries the caller's groups with the administrators' and keeps its integrity check.
  process::ProcessInfo caller = process::CurrentProcess();
  caller.elevated = caller.elevated || elevated;
  if (!security::Allowed(caller, clsid, L"LaunchPermission",
                         security::COM_RIGHTS_EXECUTE | security::COM_RIGHTS_ACTIVATE_LOCAL, machineOnly,
                         view))
    return E_ACCESSDENIED;

  // One start of the class's server at a time, as the activation service
  // does: a caller that comes while another starts it is served by that
  // server, instead of starting a second one that would find the first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs());
  StartLock starting(clsid, elevated);
  if (!starting.Take(deadline)) return CO_E_SERVER_EXEC_FAILURE;
  if ((*factory = ConnectRunning(clsid, elevated))) return S_OK;

  Handle published{CreateEventW(nullptr, FALSE, FALSE, running::PublishedEventName(clsid).c_str())};
  if (!published.value) return E_OUTOFMEMORY;
  process::LaunchOptions options;
  options.commandLine = *commandLine + L" -Embedding";
  options.elevated = elevated;
  Handle server{process::Launch(options)};
  if (!server.value) return HRESULT_FROM_WIN32(GetLastError());

  for (;;) {
    if ((*factory = ConnectRunning(clsid, elevated))) return S_OK;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return CO_E_SERVER_EXEC_FAILURE;
    const HANDLE waits[] = {published.value, server.value};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(left.count()));
    if (woke == WAIT_OBJECT_0) {
      // Others waiting for the same class wake in turn.
      if ((*factory = ConnectRunning(clsid, elevated))) {
        SetEvent(published.value);
        return S_OK;
      }
      continue;
    }
    if (woke == WAIT_OBJECT_0 + 1)
      return (*factory = ConnectRunning(clsid, elevated)) ? S_OK : CO_E_SERVER_EXEC_FAILURE;
    return CO_E_SERVER_EXEC_FAILURE;
  }
}

}  // namespace

HRESULT GetLocalClassObject(REFCLSID clsid, DWORD clsContext, bool elevate, REFIID iid, void** object) {
  const bool machineOnly = elevate || process::CurrentProcess().elevated;
  const bool elevated = elevate || (machineOnly && !RunsAsInteractiveUser(clsid, clsContext, machineOnly));
  IClassFactory* factory = ConnectRunning(clsid, elevated);
  if (!factory) {
    const HRESULT hr = StartServer(clsid, clsContext, machineOnly, elevated, &factory);
    if (FAILED(hr)) return hr;
  }
  return Give(factory, iid, object);
}

DWORD MillisecondsSetting(const char* name, DWORD fallback) {
  const auto text = Machine::Current().Setting(name);
  if (!text) return fallback;
  try {
    const long long value = std::stoll(*text);
    return value >= 0 && value <= 3600000 ? static_cast<DWORD>(value) : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

DWORD ClassObjectTimeoutMs(DWORD fallback) {
  return MillisecondsSetting("/com/classObjectTimeoutMs", fallback);
}

}  // namespace winsim::com

HRESULT CoGetObject(LPCWSTR name, BIND_OPTS* bindOptions, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!name || (bindOptions && bindOptions->cbStruct < sizeof(BIND_OPTS))) return E_INVALIDARG;
  if (!winsim::com::InApartment()) return CO_E_NOTINITIALIZED;
  const std::wstring text = name;
  const size_t bang = text.find(L'!');
  if (bang == std::wstring::npos) return MK_E_SYNTAX;
  const std::wstring moniker = text.substr(0, bang);
  const std::wstring rest = text.substr(bang + 1);
  if (!winsim::EqualsNoCase(moniker, L"Elevation:Administrator") &&
      !winsim::EqualsNoCase(moniker, L"Elevation:Highest"))
    return MK_E_SYNTAX;
  if (rest.size() < 4 || !winsim::EqualsNoCase(rest.substr(0, 4), L"new:")) return MK_E_SYNTAX;
  CLSID clsid{};
  if (FAILED(CLSIDFromString(rest.substr(4).c_str(), &clsid))) return MK_E_SYNTAX;

  const DWORD context = CLSCTX_LOCAL_SERVER;
  bool enabled = false;
  for (const REGSAM view : winsim::com::registry::ViewsOf(context))
    enabled =
        enabled || winsim::com::registry::ClassDword(clsid, L"\\Elevation", L"Enabled", true, view) == 1u;
  if (!enabled) return CO_E_ELEVATION_DISABLED;
  // Elevation needs an administrator's consent; a standard user has none to give.
  if (!winsim::Machine::Current().IsAdmin()) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  IClassFactory* factory = nullptr;
  HRESULT hr = winsim::com::GetLocalClassObject(clsid, context, true, IID_IClassFactory,
                                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  return hr;
}

HRESULT OleRun(IUnknown* object) {
  if (!object) return E_INVALIDARG;
  return winsim::com::PingRemote(object);
}
