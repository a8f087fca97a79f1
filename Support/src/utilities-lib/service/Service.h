// One Windows service: asks whether it runs, stops it and starts it, waiting
// through its pending states by the wait hints it reports. Failures are thrown
// as the ServiceErrors kinds. The waits block, so callers use worker threads.
#pragma once

#include <string>

#include <winsim/services.h>

#include "service/AutoHandleDeleter.h"
#include "service/ServiceErrors.h"

namespace WindowsSystemWrapers {

class Service {
 public:
  // Does not open the service control manager yet.
  explicit Service(std::wstring name);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool IsRunning();
  // Returns once the service is stopped (at once when it is stopped or stopping).
  void Stop();
  // Returns once the service runs (at once when it is not stopped or stopping).
  void Start();

  // One wait of the polling loops: a tenth of the wait hint, within 1 to 10 seconds.
  static DWORD _WaitTime(DWORD waitHint);

 private:
  using ServiceHandle = Common::Private::AutoHandleDeleter<SC_HANDLE>;

  void _OpenManager();
  ServiceHandle _OpenService(DWORD access);
  static bool _Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status);
  static SERVICE_STATUS_PROCESS _QueryOrThrow(SC_HANDLE service);
  // Waits while the service stays in `pendingState`; false when a query failed
  // (`queryFailed`) or the service stopped progressing.
  static bool _WaitWhilePending(SC_HANDLE service, DWORD pendingState, SERVICE_STATUS_PROCESS& status,
                                bool& queryFailed);
  static void _AllowStart(SC_HANDLE service);

  std::wstring name_;
  Common::Private::AutoHandleDeleter<SC_HANDLE> manager_;
};

}  // namespace WindowsSystemWrapers
