// The component queries over the registration (see msi.h for the keys).
#include <cstring>
#include <cwchar>

#include <winsim/errors.h>
#include <winsim/failures.h>
#include <winsim/msi.h>
#include <winsim/registry.h>

#include "installer_registration.h"

namespace {

using namespace winsim::msi;

constexpr wchar_t kComponents[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components";

}  // namespace

// Each call walks the subkeys from the start, so changes to the registry between calls can shift
// the indexes. The buffer must hold a whole code with its terminating null, as no length is
// passed.
UINT MsiEnumComponentsW(DWORD index, LPWSTR componentCode) {
  if (!componentCode) return ERROR_INVALID_PARAMETER;
  if (const auto failure = winsim::InjectedFailure("MsiEnumComponentsW", ERROR_FUNCTION_FAILED))
    return *failure;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kComponents, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return ERROR_NO_MORE_ITEMS;
  // Subkeys that are no packed code are passed over, as if absent.
  DWORD found = 0;
  UINT result = ERROR_NO_MORE_ITEMS;
  wchar_t name[256];
  for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) {
    const std::wstring code = UnpackGuid(name);
    // The order of the tests matters: found counts only valid codes. For index 1 the first valid
    // code sees 0 < 1 and is skipped, the second sees 1 < 1 and is copied.
    if (code.empty() || found++ < index) continue;
    std::memcpy(componentCode, code.c_str(), (code.size() + 1) * sizeof(wchar_t));
    result = ERROR_SUCCESS;
    break;
  }
  RegCloseKey(key);
  return result;
}

UINT MsiQueryComponentStateW(LPCWSTR product, LPCWSTR userSid, MSIINSTALLCONTEXT context, LPCWSTR component,
                             INSTALLSTATE* state) {
  // Only the machine context without a user SID is answered.
  if (!IsGuidText(product) || !IsGuidText(component) || userSid || context != MSIINSTALLCONTEXT_MACHINE ||
      !state)
    return ERROR_INVALID_PARAMETER;
  // Packing and unpacking again gives the code in the one spelling UnpackGuid produces, whatever
  // the caller's was.
  if (!IsRegistered(UnpackGuid(PackGuid(product)))) return ERROR_UNKNOWN_PRODUCT;
  const std::wstring path = std::wstring(kComponents) + L"\\" + PackGuid(component);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return ERROR_UNKNOWN_COMPONENT;
  DWORD size = 0;
  // Asks only for the size in bytes. More than one wchar_t means text beyond the terminating null,
  // which counts as installed locally; an empty value counts as absent.
  const LSTATUS status = RegQueryValueExW(key, PackGuid(product).c_str(), nullptr, nullptr, nullptr, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return ERROR_UNKNOWN_COMPONENT;
  *state = size > sizeof(wchar_t) ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
  return ERROR_SUCCESS;
}
