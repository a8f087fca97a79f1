// The service control manager calls.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/services.h>
#include <winsim/text.h>

#include "service_config.h"
#include "service_state.h"

namespace winsim::services {
namespace {

// Rights that only administrators get.
constexpr DWORD kAdminManagerRights = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK |
                                      SC_MANAGER_MODIFY_BOOT_CONFIG |
                                      0x000D0000 /* DELETE | WRITE_DAC | WRITE_OWNER */;
// What a user who is not an administrator may ask for on a service; OpenServiceW refuses them any
// right outside this set.
constexpr DWORD kUserServiceRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                     SERVICE_USER_DEFINED_CONTROL | 0x00020000 /* READ_CONTROL */;
constexpr DWORD kDelete = 0x00010000;
constexpr DWORD kGenericAll = 0x10000000;
constexpr DWORD kGenericWrite = 0x40000000;
constexpr DWORD kGenericRead = 0x80000000;
constexpr DWORD kGenericExecute = 0x20000000;

// Adds the specific rights behind each generic bit and then strips the generic bits, so later
// checks deal with specific rights alone. Rights asked for directly are kept. Generic execute
// brings in SC_MANAGER_LOCK, which is one of the administrators' rights.
DWORD MapManagerRights(DWORD access) {
  if (access & kGenericAll) access |= SC_MANAGER_ALL_ACCESS;
  if (access & kGenericWrite) access |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  if (access & kGenericRead) access |= SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  if (access & kGenericExecute) access |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  return access & ~(kGenericAll | kGenericWrite | kGenericRead | kGenericExecute);
}

DWORD MapServiceRights(DWORD access) {
  if (access & kGenericAll) access |= SERVICE_ALL_ACCESS;
  if (access & kGenericWrite) access |= SERVICE_CHANGE_CONFIG;
  // These rights all lie within kUserServiceRights, so generic read works for an ordinary user,
  // while generic write and execute need an administrator.
  if (access & kGenericRead)
    access |=
        SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE;
  if (access & kGenericExecute) access |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE;
  return access & ~(kGenericAll | kGenericWrite | kGenericRead | kGenericExecute);
}

// What an SC_HANDLE stands for. The rights are settled when the handle is opened and compared on
// later calls; the configuration is not kept here but loaded again by name.
struct Handle {
  bool manager = false;
  DWORD access = 0;
  std::wstring service;  // canonical name, for service handles
};

// Guards both the table and the counter below. The table belongs to this process, while the number
// of open handles per process is kept in ServiceState.
std::mutex g_handlesMutex;
std::map<SC_HANDLE, Handle> g_handles;
ULONG_PTR g_nextHandle = 0x5C000;

SC_HANDLE AddHandle(Handle handle) {
  std::lock_guard lock(g_handlesMutex);
  // The counter only grows, so a closed handle's value is not given to a later one, and a stale
  // handle is found invalid instead of reaching another service.
  g_nextHandle += 8;
  const SC_HANDLE h = reinterpret_cast<SC_HANDLE>(g_nextHandle);
  g_handles[h] = std::move(handle);
  return h;
}

// Returns a copy, so the caller can go on using it after the lock is released, even if another
// thread closes the handle meanwhile.
std::optional<Handle> FindHandle(SC_HANDLE h) {
  std::lock_guard lock(g_handlesMutex);
  const auto it = g_handles.find(h);
  if (it == g_handles.end()) return std::nullopt;
  return it->second;
}

// Sets the last error and returns FALSE, so that a BOOL call can report a failure in one return
// statement.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// The service behind a handle that holds `right`; sets the last error and
// answers nothing otherwise.
std::optional<ServiceConfig> ServiceOf(SC_HANDLE h, DWORD right) {
  const auto handle = FindHandle(h);
  if (!handle || handle->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  // Every bit of `right` has to be held, not just one of them.
  if ((handle->access & right) != right) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  // Loaded afresh on each call, so changes made through other handles are seen. If the key has
  // gone in the meantime, the handle is still in the table but the call fails here.
  auto config = LoadService(handle->service);
  if (!config) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
  return config;
}

// Removes a service marked for deletion once it is stopped and unused.
void CollectIfUnused(std::map<std::wstring, ServiceState>& states, const std::wstring& name) {
  // States are keyed by the lower-case name, since service names ignore case.
  const auto it = states.find(ToLower(name));
  if (it == states.end() || !it->second.marked || it->second.state != SERVICE_STOPPED) return;
  // Open handles keep a deleted service's key alive, so their owners can still query it; closing
  // the last one comes back here through CountHandle.
  if (OpenHandles(it->second) > 0) return;
  DeleteServiceKey(name);
  // The entry is gone after this, and references to it from StateOf dangle. Callers therefore copy
  // what they need first and call this last.
  states.erase(it);
}

SERVICE_STATUS StatusOf(const ServiceConfig& config, const ServiceState& state) {
  SERVICE_STATUS status{};
  status.dwServiceType = config.type;
  status.dwCurrentState = state.state;
  // Stop is the one control ever reported as accepted, and just while the service runs and its
  // behaviour does not refuse it. In pending and stopped states the mask is 0.
  status.dwControlsAccepted =
      state.state == SERVICE_RUNNING && !LoadBehaviour(config.name).refuseStop ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = state.exitCode;
  status.dwCheckPoint = state.checkPoint;
  status.dwWaitHint = state.waitHint;
  return status;
}

// Reads the status; a pending state moves on by one check point.
DWORD QueryStatus(const ServiceConfig& config, SERVICE_STATUS& status) {
  DWORD error = ERROR_SUCCESS;
  const Behaviour behaviour = LoadBehaviour(config.name);
  const DWORD stored = WithStates([&](auto& states) {
    ServiceState& state = StateOf(states, config);
    // The order matters: the state moves on first so that the caller sees the new one, the status
    // is copied next, and only then may the entry be erased. A marked service that reaches the
    // stopped state in this query is removed right here.
    Advance(state, behaviour);
    status = StatusOf(config, state);
    CollectIfUnused(states, config.name);
  });
  if (stored != ERROR_SUCCESS) error = stored;
  return error;
}

// Null and the empty string mean this machine, as do its own name, "." and "localhost", with or
// without leading backslashes.
bool IsLocalMachine(LPCWSTR machineName) {
  if (!machineName || !*machineName) return true;
  std::wstring name = machineName;
  // Searching backwards from position 0 tests for a prefix, so "\\BOX" becomes "BOX" while a name
  // without the prefix is left alone.
  if (name.rfind(L"\\\\", 0) == 0) name = name.substr(2);
  return EqualsNoCase(name, Machine::Current().ComputerName()) || name == L"." ||
         EqualsNoCase(name, L"localhost");
}

// Slashes are refused because the name becomes a registry key directly below the services key,
// where a backslash would start a nested one.
bool ValidName(const std::wstring& name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of(L"/\\") == std::wstring::npos;
}

// Reads a list closed by an empty string: "a\0b\0\0" gives "a" and "b". Null gives no items. The
// list must have its second null, as that is what stops the loop.
std::vector<std::wstring> ParseMultiText(LPCWSTR list) {
  std::vector<std::wstring> items;
  if (!list) return items;
  for (const wchar_t* p = list; *p; p += std::wcslen(p) + 1) items.emplace_back(p);
  return items;
}

// Services that depend on `name`, deepest first, without repeats.
void CollectDependents(const std::vector<ServiceConfig>& all, const std::wstring& name,
                       std::vector<const ServiceConfig*>& out, std::set<std::wstring>& seen) {
  // The results point into `all`, which therefore has to outlive `out` and stay unchanged.
  for (const ServiceConfig& candidate : all) {
    const bool depends = std::any_of(candidate.dependencies.begin(), candidate.dependencies.end(),
                                     [&](const std::wstring& d) { return EqualsNoCase(d, name); });
    // A name is noted before the recursion, so services that depend on each other in a ring end
    // the walk instead of looping.
    if (!depends || !seen.insert(ToLower(candidate.name)).second) continue;
    CollectDependents(all, candidate.name, out, seen);
    // Added after its own dependents. If B depends on A and C depends on B, the list for A is C,
    // B, an order in which they can be stopped one by one.
    out.push_back(&candidate);
  }
}

// Starts the services that `config` depends on (at once, without pending
// states); a Win32 error code.
DWORD StartDependencies(const ServiceConfig& config, std::map<std::wstring, ServiceState>& states,
                        std::set<std::wstring>& visiting) {
  // `visiting` holds the names on the current path. Meeting one of them again means the
  // dependencies form a ring, and recursion would not end.
  if (!visiting.insert(ToLower(config.name)).second) return ERROR_CIRCULAR_DEPENDENCY;
  for (const std::wstring& name : config.dependencies) {
    const auto dependency = LoadService(name);
    if (!dependency) return ERROR_SERVICE_DEPENDENCY_DELETED;
    // The dependency's own dependencies come first, so that it is not set running before what it
    // needs.
    const DWORD result = StartDependencies(*dependency, states, visiting);
    if (result != ERROR_SUCCESS) return result;
    ServiceState& state = StateOf(states, *dependency);
    // A dependency that is running or pending counts as started. Being disabled or marked for
    // deletion matters just for one that is stopped and would have to be started.
    if (state.state != SERVICE_STOPPED) continue;
    if (dependency->startType == SERVICE_DISABLED || state.marked) return ERROR_SERVICE_DEPENDENCY_FAIL;
    state.state = SERVICE_RUNNING;
    state.exitCode = 0;
  }
  // Taken off the path again, so a shared dependency is not mistaken for a ring: if A needs B and
  // C, and both need D, D is visited twice without an error.
  visiting.erase(ToLower(config.name));
  return ERROR_SUCCESS;
}

// Adds `delta` to this process's count of open handles on a service: +1 when OpenServiceW opens
// one, -1 when CloseServiceHandle closes it.
DWORD CountHandle(const std::wstring& name, int delta) {
  DWORD error = ERROR_SUCCESS;
  const auto config = LoadService(name);
  if (!config) return ERROR_SERVICE_DOES_NOT_EXIST;
  const DWORD stored = WithStates([&](auto& states) {
    ServiceState& state = StateOf(states, *config);
    state.handles[::getpid()] += delta;
    // After a -1 this may have been the last handle, in which case a stopped service marked for
    // deletion is removed now.
    CollectIfUnused(states, config->name);
  });
  if (stored != ERROR_SUCCESS) error = stored;
  return error;
}

}  // namespace
}  // namespace winsim::services

using namespace winsim::services;

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
  if (!IsLocalMachine(machineName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (databaseName && !winsim::EqualsNoCase(databaseName, SERVICES_ACTIVE_DATABASEW)) {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  // The right to connect is always added, so a caller asking for 0 still gets a usable handle.
  const DWORD access = MapManagerRights(desiredAccess) | SC_MANAGER_CONNECT;
  // Tested on the mapped rights, so an administrators' right hidden in a generic bit is caught as
  // well.
  if ((access & kAdminManagerRights) && !winsim::Machine::Current().IsAdmin()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return AddHandle({true, access, {}});
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  const auto handle = FindHandle(manager);
  if (!handle || !handle->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!serviceName) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (!ValidName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const auto config = LoadService(serviceName);
  // Existence is checked before rights, so a missing service is reported as missing even to a user
  // who would be denied access.
  if (!config) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  const DWORD access = MapServiceRights(desiredAccess);
  if ((access & ~kUserServiceRights) && !winsim::Machine::Current().IsAdmin()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Counted before the handle is made, so the service cannot be collected as unused between the
  // two steps. If counting fails, no handle is handed out.
  if (const DWORD error = CountHandle(config->name, +1); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return AddHandle({false, access, config->name});
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                         LPCWSTR serviceStartName, LPCWSTR password) {
  const auto handle = FindHandle(manager);
  if (!handle || !handle->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // No test for an administrator is needed here: OpenSCManagerW gives this right to administrators
  // alone.
  if (!(handle->access & SC_MANAGER_CREATE_SERVICE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!serviceName || !ValidName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Start type and error control are ranges beginning at 0, so one upper bound is enough, while
  // the service type is a set of flags checked against the known bits. Tags are not supported, so
  // a request for one is refused rather than left unanswered.
  if (!binaryPathName || !*binaryPathName || startType > SERVICE_DISABLED ||
      errorControl > SERVICE_ERROR_CRITICAL ||
      (serviceType & ~(SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS | SERVICE_INTERACTIVE_PROCESS |
                       SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) ||
      tagId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ServiceConfig config;
  config.name = serviceName;
  config.type = serviceType;
  config.startType = startType;
  config.errorControl = errorControl;
  config.imagePath = binaryPathName;
  config.loadOrderGroup = loadOrderGroup ? loadOrderGroup : L"";
  // Null and empty both mean that the service is shown under its own name.
  config.displayName = displayName && *displayName ? displayName : serviceName;
  config.dependencies = ParseMultiText(dependencies);
  config.objectName = serviceStartName ? serviceStartName : L"LocalSystem";

  DWORD error = ERROR_SUCCESS;
  const DWORD stored = WithStates([&](auto& states) {
    for (const ServiceConfig& other : LoadAllServices()) {
      if (winsim::EqualsNoCase(other.name, config.name)) {
        // A service marked for deletion keeps its key until it is stopped and its last handle is
        // closed. Until then its name is taken, and the separate error tells the caller that
        // waiting may help.
        const auto it = states.find(winsim::ToLower(other.name));
        error =
            it != states.end() && it->second.marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
        return;
      }
      // The new service's own name must not be another one's display name either: a service
      // "Print" is refused if some other service is displayed as "Print".
      if (winsim::EqualsNoCase(other.displayName, config.displayName) ||
          winsim::EqualsNoCase(other.displayName, config.name)) {
        error = ERROR_DUPLICATE_SERVICE_NAME;
        return;
      }
    }
    // The state is entered only after the key was written, so a failed save leaves no state for a
    // service that does not exist.
    error = SaveService(config);
    if (error != ERROR_SUCCESS) return;
    ServiceState state;
    state.state = SERVICE_STOPPED;
    // Counts the handle returned below, which is why CountHandle is not called for it. Closing
    // that handle takes the count back to 0.
    state.handles[::getpid()] = 1;
    // Assigned rather than merged, so nothing left over from an earlier service of the same name
    // survives.
    states[winsim::ToLower(config.name)] = state;
  });
  if (stored != ERROR_SUCCESS) error = stored;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return AddHandle({false, MapServiceRights(desiredAccess), config.name});
}

BOOL DeleteService(SC_HANDLE service) {
  const auto config = ServiceOf(service, kDelete);
  if (!config) return FALSE;
  DWORD error = ERROR_SUCCESS;
  const DWORD stored = WithStates([&](auto& states) {
    ServiceState& state = StateOf(states, *config);
    // A second delete is an error, even through another handle.
    if (state.marked) {
      error = ERROR_SERVICE_MARKED_FOR_DELETE;
      return;
    }
    // Deleting just sets a mark. The handle used for this call is itself counted, so the key
    // normally goes when that handle and any others are closed and the service has stopped.
    state.marked = true;
    CollectIfUnused(states, config->name);
  });
  if (stored != ERROR_SUCCESS) error = stored;
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL CloseServiceHandle(SC_HANDLE h) {
  Handle handle;
  {
    // The lock covers just the table. It is released before CountHandle, which goes to the
    // registry and the shared states. Since the entry is erased under the lock, a second close of
    // the same handle fails here.
    std::lock_guard lock(g_handlesMutex);
    const auto it = g_handles.find(h);
    if (it == g_handles.end()) return Fail(ERROR_INVALID_HANDLE);
    handle = it->second;
    g_handles.erase(it);
  }
  // Manager handles were not counted on opening, so there is nothing to take back for them. The
  // handle is closed whatever this returns, so its result does not change the answer.
  if (!handle.manager) CountHandle(handle.service, -1);
  return TRUE;
}

// Works by name without a handle, so no rights are checked. `name` must not be null, because it is
// turned into a string. `state` is written only on success, and like the other queries this moves
// a pending state on.
DWORD winsim::services::QueryServiceState(const wchar_t* name, DWORD& state) {
  const auto config = LoadService(name);
  if (!config) return ERROR_SERVICE_DOES_NOT_EXIST;
  SERVICE_STATUS status{};
  const DWORD error = QueryStatus(*config, status);
  if (error == ERROR_SUCCESS) state = status.dwCurrentState;
  return error;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  if (!status) return Fail(ERROR_INVALID_ADDRESS);
  const auto config = ServiceOf(service, SERVICE_QUERY_STATUS);
  if (!config) return FALSE;
  // Each poll advances a pending state by one step, so a caller that waits in a loop sees the
  // service arrive.
  const DWORD error = QueryStatus(*config, *status);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufferSize,
                          LPDWORD bytesNeeded) {
  if (infoLevel != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
  if (!bytesNeeded) return Fail(ERROR_INVALID_ADDRESS);
  const auto config = ServiceOf(service, SERVICE_QUERY_STATUS);
  if (!config) return FALSE;
  *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  // The size is stored before this check, so a caller can ask for it with a null buffer and expect
  // ERROR_INSUFFICIENT_BUFFER.
  if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  SERVICE_STATUS status{};
  if (const DWORD error = QueryStatus(*config, status); error != ERROR_SUCCESS) return Fail(error);
  SERVICE_STATUS_PROCESS full{};
  // SERVICE_STATUS_PROCESS begins with the same seven fields as SERVICE_STATUS, so one copy fills
  // them. The process id and flags behind them stay 0.
  std::memcpy(&full, &status, sizeof(status));
  // Copied bytewise because the caller's buffer is plain bytes and need not be aligned for the
  // structure.
  std::memcpy(buffer, &full, sizeof(full));
  return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufferSize,
                         LPDWORD bytesNeeded) {
  if (!bytesNeeded) return Fail(ERROR_INVALID_ADDRESS);
  const auto found = ServiceOf(service, SERVICE_QUERY_CONFIG);
  if (!found) return FALSE;
  std::wstring dependencies;
  for (const std::wstring& d : found->dependencies) dependencies += d + L'\0';
  // The extra null closes the list. With no dependencies the text is this one null, which a reader
  // takes as an empty list.
  dependencies += L'\0';
  const std::wstring* texts[] = {&found->imagePath, &found->loadOrderGroup, &dependencies, &found->objectName,
                                 &found->displayName};
  size_t needed = sizeof(QUERY_SERVICE_CONFIGW);
  // Each text needs its characters plus a terminator: "a.exe" counts as 6. The same five texts
  // must be placed below, or the size and the copies no longer agree.
  for (const std::wstring* text : texts) needed += (text->size() + 1) * sizeof(wchar_t);
  *bytesNeeded = static_cast<DWORD>(needed);
  // The needed size is already stored, so the usual pair of calls works: ask with no buffer first,
  // then again with enough room.
  if (!config || bufferSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The texts go into the caller's buffer right behind the structure, and its pointers lead there.
  // They stay valid as long as the buffer does and are not freed separately.
  wchar_t* next = reinterpret_cast<wchar_t*>(config + 1);
  // Copies a text with its terminator and moves on by exactly the amount counted above.
  const auto place = [&next](const std::wstring& text) {
    wchar_t* at = next;
    std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    next += text.size() + 1;
    return at;
  };
  config->dwServiceType = found->type;
  config->dwStartType = found->startType;
  config->dwErrorControl = found->errorControl;
  config->dwTagId = 0;
  config->lpBinaryPathName = place(found->imagePath);
  config->lpLoadOrderGroup = place(found->loadOrderGroup);
  config->lpDependencies = place(dependencies);
  config->lpServiceStartName = place(found->objectName);
  config->lpDisplayName = place(found->displayName);
  return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName) {
  auto config = ServiceOf(service, SERVICE_CHANGE_CONFIG);
  if (!config) return FALSE;
  // SERVICE_NO_CHANGE is 0xFFFFFFFF and would fail the range checks, so it is let through first. A
  // null path means no change, but an empty one would leave the service without a program.
  if ((startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) ||
      (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) || tagId ||
      (binaryPathName && !*binaryPathName))
    return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  const DWORD stored = WithStates([&](auto& states) {
    // A service on its way out takes no more changes, though its key can still be read.
    if (StateOf(states, *config).marked) {
      error = ERROR_SERVICE_MARKED_FOR_DELETE;
      return;
    }
    if (serviceType != SERVICE_NO_CHANGE) config->type = serviceType;
    if (startType != SERVICE_NO_CHANGE) config->startType = startType;
    if (errorControl != SERVICE_NO_CHANGE) config->errorControl = errorControl;
    if (binaryPathName) config->imagePath = binaryPathName;
    // For the texts null means keep and empty means clear: an empty group or dependency list makes
    // SaveService remove the value from the key.
    if (loadOrderGroup) config->loadOrderGroup = loadOrderGroup;
    if (dependencies) config->dependencies = ParseMultiText(dependencies);
    if (serviceStartName) config->objectName = serviceStartName;
    if (displayName) config->displayName = displayName;
    // The whole configuration is written, with the untouched fields as ServiceOf loaded them at
    // the start of the call.
    error = SaveService(*config);
  });
  if (stored != ERROR_SUCCESS) error = stored;
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL StartServiceW(SC_HANDLE service, DWORD argCount, LPCWSTR* args) {
  const auto config = ServiceOf(service, SERVICE_START);
  if (!config) return FALSE;
  const Behaviour behaviour = LoadBehaviour(config->name);
  DWORD error = ERROR_SUCCESS;
  const DWORD stored = WithStates([&](auto& states) {
    ServiceState& state = StateOf(states, *config);
    // The first matching reason wins: a disabled service that is still running is reported as
    // already running, not as disabled.
    if (state.marked) {
      error = ERROR_SERVICE_MARKED_FOR_DELETE;
    } else if (state.state != SERVICE_STOPPED) {
      error = ERROR_SERVICE_ALREADY_RUNNING;
    } else if (config->startType == SERVICE_DISABLED) {
      error = ERROR_SERVICE_DISABLED;
    } else {
      // Starts empty, and the service enters itself first, so a dependency that leads back to it
      // gives ERROR_CIRCULAR_DEPENDENCY.
      std::set<std::wstring> visiting;
      error = StartDependencies(*config, states, visiting);
      // The service begins to start only once all its dependencies are started; on an error it
      // stays stopped.
      if (error == ERROR_SUCCESS) BeginStart(StateOf(states, *config), behaviour);
    }
  });
  if (stored != ERROR_SUCCESS) error = stored;
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  if (!status) return Fail(ERROR_INVALID_ADDRESS);
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE &&
      control != SERVICE_CONTROL_PAUSE && control != SERVICE_CONTROL_CONTINUE)
    return Fail(ERROR_INVALID_PARAMETER);
  // Each control needs its own right on the handle, with pause and continue sharing one.
  const DWORD right = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                      : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                               : SERVICE_PAUSE_CONTINUE;
  const auto config = ServiceOf(service, right);
  if (!config) return FALSE;
  const Behaviour behaviour = LoadBehaviour(config->name);
  // Must outlive the callback's list of dependents, which points into it.
  const auto all = LoadAllServices();
  DWORD error = ERROR_SUCCESS;
  const DWORD stored = WithStates([&](auto& states) {
    ServiceState& state = StateOf(states, *config);
    if (state.state == SERVICE_STOPPED) {
      error = ERROR_SERVICE_NOT_ACTIVE;
    } else if (state.state == SERVICE_START_PENDING || state.state == SERVICE_STOP_PENDING) {
      error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else if (control == SERVICE_CONTROL_STOP) {
      std::vector<const ServiceConfig*> dependents;
      std::set<std::wstring> seen;
      CollectDependents(all, config->name, dependents, seen);
      // Anything but stopped counts, so a dependent that is still stopping blocks the stop as
      // well. The list includes indirect dependents.
      const bool dependentsRun =
          std::any_of(dependents.begin(), dependents.end(),
                      [&](const ServiceConfig* d) { return StateOf(states, *d).state != SERVICE_STOPPED; });
      if (dependentsRun)
        error = ERROR_DEPENDENT_SERVICES_RUNNING;
      else if (behaviour.refuseStop)
        error = ERROR_INVALID_SERVICE_CONTROL;
      else
        BeginStop(StateOf(states, *config), behaviour);
    } else if (control != SERVICE_CONTROL_INTERROGATE) {
      error = ERROR_INVALID_SERVICE_CONTROL;
    }
    *status = StatusOf(*config, StateOf(states, *config));
    // Comes after the status was copied, since it may erase the state. The status is filled in on
    // the refusals above too.
    CollectIfUnused(states, config->name);
  });
  if (stored != ERROR_SUCCESS) error = stored;
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services,
                            DWORD bufferSize, LPDWORD bytesNeeded, LPDWORD servicesReturned) {
  if (!bytesNeeded || !servicesReturned) return Fail(ERROR_INVALID_ADDRESS);
  // At least one of the active and inactive flags is needed, and no others are allowed.
  if (serviceState == 0 || (serviceState & ~SERVICE_STATE_ALL)) return Fail(ERROR_INVALID_PARAMETER);
  const auto config = ServiceOf(service, SERVICE_ENUMERATE_DEPENDENTS);
  if (!config) return FALSE;
  const auto all = LoadAllServices();
  std::vector<const ServiceConfig*> dependents;
  std::set<std::wstring> seen;
  CollectDependents(all, config->name, dependents, seen);

  // The statuses are copied inside the callback, so the buffer can be sized and filled afterwards
  // without the states. The configurations are pointers into `all`.
  std::vector<std::pair<const ServiceConfig*, SERVICE_STATUS>> listed;
  DWORD error = ERROR_SUCCESS;
  const DWORD stored = WithStates([&](auto& states) {
    for (const ServiceConfig* d : dependents) {
      const ServiceState& state = StateOf(states, *d);
      // Pending services count as active.
      const bool active = state.state != SERVICE_STOPPED;
      if ((active && (serviceState & SERVICE_ACTIVE)) || (!active && (serviceState & SERVICE_INACTIVE)))
        listed.emplace_back(d, StatusOf(*d, state));
    }
  });
  if (stored != ERROR_SUCCESS) error = stored;
  if (error != ERROR_SUCCESS) return Fail(error);
  size_t needed = 0;
  // The 2 is for the two terminators: a service "Ab" displayed as "Abc" needs 7 characters besides
  // its entry.
  for (const auto& [d, status] : listed)
    needed += sizeof(ENUM_SERVICE_STATUSW) + (d->name.size() + d->displayName.size() + 2) * sizeof(wchar_t);
  *bytesNeeded = static_cast<DWORD>(needed);
  *servicesReturned = 0;
  // All or nothing: if the buffer is too small, no entries are written, the count stays 0 and the
  // full size is reported. An empty list needs 0 bytes and succeeds even with a null buffer.
  if (needed > bufferSize || (needed > 0 && !services)) return Fail(ERROR_MORE_DATA);
  // The names start behind the whole array of entries, whose pointers lead into the same buffer.
  wchar_t* next = reinterpret_cast<wchar_t*>(services + listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& [d, status] = listed[i];
    services[i].lpServiceName = next;
    std::memcpy(next, d->name.c_str(), (d->name.size() + 1) * sizeof(wchar_t));
    next += d->name.size() + 1;
    services[i].lpDisplayName = next;
    std::memcpy(next, d->displayName.c_str(), (d->displayName.size() + 1) * sizeof(wchar_t));
    next += d->displayName.size() + 1;
    services[i].ServiceStatus = status;
  }
  *servicesReturned = static_cast<DWORD>(listed.size());
  return TRUE;
}
