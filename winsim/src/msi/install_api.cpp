// The install calls of the Windows Installer and the component queries.
#include <cstring>
#include <exception>
#include <string>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/services.h>
#include <winsim/text.h>

#include "installer_registration.h"
#include "registration_writer.h"
#include "session.h"

namespace {

using namespace winsim::msi;

UINT InstallWith(const std::wstring& package, std::map<std::wstring, std::wstring> properties) {
  return RunInstall(package, properties);
}

// Runs the product's registered package again with `property` set to `value`. The checks go from
// product code to registration, command line and package, and the first that fails decides the
// error. The property is stored after the command line is parsed, so it replaces one of the same
// name given there.
UINT Reconfigure(LPCWSTR product, const std::wstring& property, const std::wstring& value,
                 LPCWSTR commandLine) {
  if (!IsGuidText(product)) return ERROR_INVALID_PARAMETER;
  // Packing and unpacking turns the digits to upper case, so a code typed as {abcdef01-...} is
  // looked up as {ABCDEF01-...}.
  const std::wstring code = UnpackGuid(PackGuid(product));
  if (!IsRegistered(code)) {
    FinishInterruptedInstall();
    return ERROR_UNKNOWN_PRODUCT;
  }
  auto properties = ParseCommandLine(commandLine ? commandLine : L"");
  if (!properties) return ERROR_INVALID_COMMAND_LINE;
  const std::wstring package = ProductPackage(code);
  if (package.empty()) return ERROR_INSTALL_SOURCE_ABSENT;
  (*properties)[property] = value;
  return InstallWith(package, std::move(*properties));
}

}  // namespace

namespace winsim::msi {

// Creates the service entry only when it cannot be opened, so a second call leaves an existing
// entry as it is. A failure is not reported to the caller.
void RegisterInstallerService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return;
  SC_HANDLE service = OpenServiceW(manager, L"msiserver", SERVICE_QUERY_STATUS);
  if (!service)
    service =
        CreateServiceW(manager, L"msiserver", L"Windows Installer", SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       L"C:\\Windows\\system32\\msiexec.exe /V", nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// The setting counts only from 0 to 3600000; when it is missing, negative, larger or not a number,
// `fallback` is returned.
DWORD BusyLimitMs(DWORD fallback) {
  constexpr long long kLongest = 3600000;
  const auto text = Machine::Current().Setting("/msi/busyLimitMs");
  if (!text) return fallback;
  try {
    // stoll throws for text without a leading number and for one too large for long long. It stops
    // at the first character after the digits, so "250ms" gives 250.
    const long long value = std::stoll(*text);
    return value >= 0 && value <= kLongest ? static_cast<DWORD>(value) : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace winsim::msi

// A null command line counts as an empty one. The package path is passed on as given, without a
// look at whether the file exists.
UINT MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine) {
  if (!packagePath || !*packagePath) return ERROR_INVALID_PARAMETER;
  auto properties = ParseCommandLine(commandLine ? commandLine : L"");
  if (!properties) return ERROR_INVALID_COMMAND_LINE;
  return InstallWith(packagePath, std::move(*properties));
}

// Turns the wanted state into one property for Reconfigure(), which checks the product: REMOVE=ALL
// for absent, ADDLOCAL=ALL for local and default. Another state is refused before the product is
// looked at.
UINT MsiConfigureProductExW(LPCWSTR product, int installLevel, INSTALLSTATE installState,
                            LPCWSTR commandLine) {
  switch (installState) {
    case INSTALLSTATE_ABSENT:
      return Reconfigure(product, L"REMOVE", L"ALL", commandLine);
    case INSTALLSTATE_LOCAL:
    case INSTALLSTATE_DEFAULT:
      return Reconfigure(product, L"ADDLOCAL", L"ALL", commandLine);
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

UINT MsiConfigureFeatureW(LPCWSTR product, LPCWSTR feature, INSTALLSTATE installState) {
  if (!feature || !*feature) return ERROR_INVALID_PARAMETER;
  if (installState != INSTALLSTATE_LOCAL && installState != INSTALLSTATE_ABSENT)
    return ERROR_INVALID_PARAMETER;
  if (!IsGuidText(product)) return ERROR_INVALID_PARAMETER;
  const std::wstring code = UnpackGuid(PackGuid(product));
  if (!IsRegistered(code)) {
    FinishInterruptedInstall();
    return ERROR_UNKNOWN_PRODUCT;
  }
  // Only a feature that is not registered stops here; one that is absent or advertised goes on, so
  // it can be made local.
  if (FeatureState(code, feature) == INSTALLSTATE_UNKNOWN) {
    FinishInterruptedInstall();
    return ERROR_UNKNOWN_FEATURE;
  }
  return Reconfigure(product, installState == INSTALLSTATE_LOCAL ? L"ADDLOCAL" : L"REMOVE", feature, nullptr);
}

// Callers count `index` up from 0 until ERROR_NO_MORE_ITEMS. Each call reads the list again, so a
// registration that changes in between can shift the items.
UINT MsiEnumFeaturesW(LPCWSTR product, DWORD index, LPWSTR feature, LPWSTR parent) {
  if (!IsGuidText(product) || !feature) return ERROR_INVALID_PARAMETER;
  const std::wstring code = UnpackGuid(PackGuid(product));
  if (!IsRegistered(code)) return ERROR_UNKNOWN_PRODUCT;
  const auto features = RegisteredFeatures(code);
  if (index >= features.size()) return ERROR_NO_MORE_ITEMS;
  const auto& [name, parentName] = features[index];
  // The buffers must hold 39 characters: 38 and the terminating null. Both lengths are checked
  // before either copy, so on ERROR_MORE_DATA neither buffer has been written.
  if (name.size() > 38 || parentName.size() > 38) return ERROR_MORE_DATA;
  std::wmemcpy(feature, name.c_str(), name.size() + 1);
  if (parent) std::wmemcpy(parent, parentName.c_str(), parentName.size() + 1);
  return ERROR_SUCCESS;
}
