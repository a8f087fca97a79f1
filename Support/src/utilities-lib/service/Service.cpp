#include "service/Service.h"

#include <algorithm>
#include <vector>

#include <winsim/errors.h>
#include <winsim/sync.h>

namespace WindowsSystemWrapers {

Service::Service(std::wstring name) : name_(std::move(name)) {}

DWORD Service::_WaitTime(DWORD waitHint) {
  return std::clamp<DWORD>(waitHint / 10, 1000, 10000);
}

void Service::_OpenManager() {
  if (manager_) return;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) throw OpenSCManagerError();
  manager_ = ServiceHandle(manager, &CloseServiceHandle);
}

Service::ServiceHandle Service::_OpenService(DWORD access) {
  _OpenManager();
  SC_HANDLE service = OpenServiceW(manager_.Get(), name_.c_str(), access);
  if (!service) throw OpenServiceError();
  return ServiceHandle(service, &CloseServiceHandle);
}

bool Service::_Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof(status), &needed) != FALSE;
}

SERVICE_STATUS_PROCESS Service::_QueryOrThrow(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  if (!_Query(service, status)) throw QueryServiceStatusError();
  return status;
}

bool Service::_WaitWhilePending(SC_HANDLE service, DWORD pendingState, SERVICE_STATUS_PROCESS& status,
                                bool& queryFailed) {
  queryFailed = false;
  DWORD start = GetTickCount();
  DWORD checkPoint = status.dwCheckPoint;
  while (status.dwCurrentState == pendingState) {
    Sleep(_WaitTime(status.dwWaitHint));
    if (!_Query(service, status)) {
      queryFailed = true;
      return false;
    }
    // A service that has left the pending state (its check point then drops
    // to 0) has finished, however long it took.
    if (status.dwCurrentState != pendingState) break;
    if (status.dwCheckPoint > checkPoint) {
      start = GetTickCount();
      checkPoint = status.dwCheckPoint;
    } else if (GetTickCount() - start > status.dwWaitHint) {
      return false;
    }
  }
  return true;
}

// A disabled service cannot be started; it becomes a demand-start service.
// Other start types are left as the administrator set them.
void Service::_AllowStart(SC_HANDLE service) {
  DWORD needed = 0;
  QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(QUERY_SERVICE_CONFIGW)));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed))
    throw ChangeServiceConfigFail();
  if (config->dwStartType != SERVICE_DISABLED) return;
  if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
    throw ChangeServiceConfigFail();
}

bool Service::IsRunning() {
  const ServiceHandle service = _OpenService(SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.Get(), &status)) throw QueryServiceStatusError();
  return status.dwCurrentState == SERVICE_RUNNING;
}

void Service::Stop() {
  const ServiceHandle service = _OpenService(SERVICE_ALL_ACCESS);
  SERVICE_STATUS_PROCESS status = _QueryOrThrow(service.Get());
  if (status.dwCurrentState == SERVICE_STOPPED || status.dwCurrentState == SERVICE_STOP_PENDING) return;

  SERVICE_STATUS controlStatus{};
  if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &controlStatus)) throw QueryServiceStatusError();
  Sleep(500);
  if (_Query(service.Get(), status)) {
    bool queryFailed = false;
    _WaitWhilePending(service.Get(), SERVICE_STOP_PENDING, status, queryFailed);
  }
  if (status.dwCurrentState != SERVICE_STOPPED) throw ServiceCantStop();
}

void Service::Start() {
  const ServiceHandle service = _OpenService(SERVICE_ALL_ACCESS);
  SERVICE_STATUS_PROCESS status = _QueryOrThrow(service.Get());
  if (status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING) return;

  _AllowStart(service.Get());
  bool queryFailed = false;
  if (!_WaitWhilePending(service.Get(), SERVICE_STOP_PENDING, status, queryFailed)) {
    if (queryFailed) throw QueryServiceStatusError();
    throw TimeoutWaitingForServiceToStop();
  }
  if (!StartServiceW(service.Get(), 0, nullptr)) throw StartServiceFail();
  if (_Query(service.Get(), status))
    _WaitWhilePending(service.Get(), SERVICE_START_PENDING, status, queryFailed);
  if (status.dwCurrentState != SERVICE_RUNNING) throw ServiceCantStart();
}

}  // namespace WindowsSystemWrapers
