// Failures of the service wrapper. Each keeps the thread's last Win32 error
// as it was when the error was made.
#pragma once

#include <exception>
#include <string>

#include <winsim/types.h>

namespace WindowsSystemWrapers {

class ServiceErrors : public std::exception {
 public:
  explicit ServiceErrors(std::string message);
  const char* what() const noexcept override { return message_.c_str(); }
  DWORD LastError() const noexcept { return lastError_; }

 private:
  std::string message_;
  DWORD lastError_;
};

#define WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR(Name, Text) \
  class Name : public ServiceErrors {                    \
   public:                                               \
    Name() : ServiceErrors(Text) {}                      \
  }

WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR(OpenSCManagerError, "Cant Open SCManager");
WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR(OpenServiceError, "Open Service Error");
WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR(QueryServiceStatusError, "Query Service Status Error");
WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR(ChangeServiceConfigFail, "Change Service Config Fail");
WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR(TimeoutWaitingForServiceToStop, "Timeout Waiting For Service To Stop");
WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR(ServiceCantStop, "Service Cant Stop");
WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR(StartServiceFail, "Start Service Fail");
WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR(ServiceCantStart, "Service Cant Start");

#undef WINDOWS_SYSTEM_WRAPERS_SERVICE_ERROR

}  // namespace WindowsSystemWrapers
