// The service control manager of the simulated machine.
//
// A service's configuration is its key HKLM\SYSTEM\CurrentControlSet\Services\<name>
// (values Type, Start, ErrorControl, ImagePath, DisplayName, DependOnService,
// ObjectName), so .reg fixtures can declare services; a subkey without a "Type"
// value is not a service. A service whose key is deleted directly is gone at
// once (Windows would keep it until the next restart).
//
// The run-time state (current state, check point, wait hint, exit code, the
// mark for deletion and the handles open on a service) lives in
// <machine>/system/services.json, shared by the processes of the machine. A
// service that has no state yet runs when its start type is automatic (or
// boot/system) and is stopped otherwise, unless machine.json says
// "/services/<name>/initialState": "running" or "stopped".
//
// Service programs are not run. How a service behaves comes from machine.json,
// "/services/<name>" (names as written in the registry, compared without
// regard to case):
//   "startCheckpoints": N  start pending for N status queries, then running
//   "stopCheckpoints": N   stop pending for N status queries, then stopped
//   "waitHint": ms         the wait hint reported while pending (default 0)
//   "hangOnStart": true    start pending for ever, the check point never grows
//   "hangOnStop": true     stop pending for ever, the check point never grows
//   "refuseStop": true     does not accept SERVICE_CONTROL_STOP (1052)
//   "startFails": code     the start ends stopped with this Win32 exit code
// Each QueryServiceStatus/QueryServiceStatusEx of a pending service moves it
// on by one check point.
#pragma once

#include <winsim/types.h>

using SC_HANDLE = struct SC_HANDLE__*;
using LPSC_HANDLE = SC_HANDLE*;

// Manager access rights.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_LOCK = 0x0008;
inline constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
inline constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

// Service access rights.
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Service types, start types and error control.
inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x1;
inline constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x2;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_ERROR_SEVERE = 2;
inline constexpr DWORD SERVICE_ERROR_CRITICAL = 3;
inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

// States, controls and accepted controls.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACTIVE = 0x1;
inline constexpr DWORD SERVICE_INACTIVE = 0x2;
inline constexpr DWORD SERVICE_STATE_ALL = 0x3;

inline constexpr DWORD ERROR_SERVICE_DEPENDENCY_DELETED = 1075;
inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

#define SERVICES_ACTIVE_DATABASEW L"ServicesActive"

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;  // 0: service programs are not run
  DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct ENUM_SERVICE_STATUSW {
  LPWSTR lpServiceName;
  LPWSTR lpDisplayName;
  SERVICE_STATUS ServiceStatus;
};
using LPENUM_SERVICE_STATUSW = ENUM_SERVICE_STATUSW*;

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;  // names, each ended by a null character, then a null character
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

// The local machine only (a null or empty name, or the computer's own name);
// rights that change the database need an administrator (machine.json
// "isAdmin"), else ERROR_ACCESS_DENIED.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST for an unknown name. Users who are not
// administrators may only query and interrogate.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                         LPCWSTR serviceStartName, LPCWSTR password);
// Marks the service for deletion; it goes when it is stopped and no handle is
// open on it any more.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufferSize,
                          LPDWORD bytesNeeded);
// ERROR_INSUFFICIENT_BUFFER with the size needed when the buffer is too small.
BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufferSize,
                         LPDWORD bytesNeeded);
// The password is accepted and not kept.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName);
// Starts the services it depends on first.
BOOL StartServiceW(SC_HANDLE service, DWORD argCount, LPCWSTR* args);
// SERVICE_CONTROL_STOP and SERVICE_CONTROL_INTERROGATE.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// The services that depend on this one, directly or not, those that must stop
// first listed first. ERROR_MORE_DATA with the size needed when the buffer is
// too small.
BOOL EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services,
                            DWORD bufferSize, LPDWORD bytesNeeded, LPDWORD servicesReturned);

namespace winsim::services {

// The current state of the service `name` (SERVICE_RUNNING, SERVICE_STOPPED,
// ...) as the machine's own components ask for it: without a handle, so no
// handle is recorded in the shared state; a pending state moves on by one
// check point as a status query does. A Win32 error code:
// ERROR_SERVICE_DOES_NOT_EXIST, or the state file's errors (ERROR_FILE_INVALID,
// ERROR_CANTOPEN, ERROR_CANTWRITE).
DWORD QueryServiceState(const wchar_t* name, DWORD& state);

}  // namespace winsim::services
