// Service configurations as the registry keeps them under
// HKLM\SYSTEM\CurrentControlSet\Services.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <winsim/types.h>

namespace winsim::services {

struct ServiceConfig {
  std::wstring name;  // the key's name
  DWORD type = 0;
  DWORD startType = 0;
  DWORD errorControl = 0;
  std::wstring imagePath;
  std::wstring loadOrderGroup;
  std::wstring displayName;  // the name when the key has none
  std::vector<std::wstring> dependencies;
  std::wstring objectName;
};

// All services, in the registry's order of names.
std::vector<ServiceConfig> LoadAllServices();
// The service of that name (without regard to case).
std::optional<ServiceConfig> LoadService(const std::wstring& name);
// Writes the whole configuration (creating the key); a Win32 error code.
DWORD SaveService(const ServiceConfig& config);
DWORD DeleteServiceKey(const std::wstring& name);

}  // namespace winsim::services
