/*
 * Takes a product out of the Windows Installer's registry records and supplies the packed codes
 * that this needs. GetProductComponentCodes asks the installer for the product's components and
 * packs them with PackGuid; RemoveMsiRegistration then deletes from the machine's classes,
 * HKEY_CLASSES_ROOT and every UserData subkey. The component codes have to be fetched first,
 * because the query relies on the registration that is about to go. Keys that several products may
 * share pass through RemoveClients, which keeps the entries of products still registered.
 */
#include "removal/MsiRegistration.h"

#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cwctype>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "errors/Exception.h"
#include "registry/Registry.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;

constexpr wchar_t kClassesInstaller[] = L"Software\\Classes\\Installer\\";
constexpr wchar_t kRootInstaller[] = L"Installer\\";
constexpr wchar_t kInstallerUpgradeCodes[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\";
constexpr wchar_t kUserData[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";

// Enumeration failures in a row after which the component list ends.
constexpr int kRepeatedFailures = 2;

bool IsPacked(const std::wstring& code) {
  return code.size() == 32 &&
         std::all_of(code.begin(), code.end(), [](wchar_t c) { return std::iswxdigit(c); });
}

bool IsRegistered(const std::wstring& packedProduct) {
  return Registry::KeyExists(HKEY_LOCAL_MACHINE,
                             kClassesInstaller + std::wstring(L"Products\\") + packedProduct);
}

// A client entry that goes: the product's own, or one of an unregistered product.
bool Goes(const std::wstring& name, const std::wstring& product) {
  // An entry whose name is not a packed code does not go; it counts as left and so keeps its key.
  return winsim::EqualsNoCase(name, product) || (IsPacked(name) && !IsRegistered(name));
}

// An exception without a code gives ERROR_SUCCESS, which is not ERROR_FILE_NOT_FOUND, so
// RemoveClients throws it on.
DWORD CodeOf(const WinCommon::WinException& e) {
  const DWORD* code = boost::get_error_info<WinCommon::win_error>(e);
  return code ? *code : ERROR_SUCCESS;
}

// Takes the product's client entries (and those of unregistered products)
// out of a key that lists clients as values or subkeys; the key goes when
// nothing is left in it.
void RemoveClients(HKEY root, const std::wstring& path, const std::wstring& product,
                   Registry::CapacityKey view) {
  if (!Registry::KeyExistsEx(root, path, view)) return;
  size_t left = 0;
  // The names are listed in full before the first deletion, so removing values does not shift an
  // enumeration under way.
  const auto values = Registry::EnumerateSubvaluesEx(root, path, view);
  for (const std::wstring& value : *values) {
    if (!Goes(value, product)) {
      ++left;
      continue;
    }
    try {
      Registry::DeleteKeyEx(root, path, value, view);
    } catch (const WinCommon::WinException& e) {
      // A value that has vanished since the listing is as good as deleted; other errors end the
      // removal.
      if (CodeOf(e) != ERROR_FILE_NOT_FOUND) throw;
    }
  }
  const auto subkeys = Registry::EnumerateSubkeysEx(root, path, view);
  for (const std::wstring& subkey : *subkeys) {
    if (Goes(subkey, product))
      Registry::DeleteSectionEx(root, path + L"\\" + subkey, view);
    else
      ++left;
  }
  // With entries for this product, an unregistered one and a registered one, `left` ends at 1 and
  // the key stays; without the registered one it is 0 and the key goes.
  if (left == 0) Registry::DeleteSectionEx(root, path, view);
}

}  // namespace

std::wstring PackGuid(const std::wstring& guid) {
  std::wstring digits;
  for (wchar_t c : guid)
    if (c != L'{' && c != L'}' && c != L'-') digits += c;
  if (!IsPacked(digits)) return {};
  // Reverse iterators read each group backwards: rend() - 8 to rend() covers digits 7 down to 0.
  // {12345678-9ABC-DEF0-1234-56789ABCDEF0} becomes 87654321, CBA9, 0FED, and then in swapped pairs
  // 2143 and 6587A9CBED0F.
  std::wstring packed(digits.rend() - 8, digits.rend());
  packed.append(digits.rend() - 12, digits.rend() - 8);
  packed.append(digits.rend() - 16, digits.rend() - 12);
  for (size_t i = 16; i < 32; i += 2) packed += {digits[i + 1], digits[i]};
  return packed;
}

std::vector<std::wstring> GetProductComponentCodes(const std::wstring& productCode) {
  std::vector<std::wstring> components;
  int failures = 0;
  for (DWORD index = 0; failures < kRepeatedFailures; ++index) {
    wchar_t component[39] = {};
    const UINT result = MsiEnumComponentsW(index, component);
    if (result == ERROR_NO_MORE_ITEMS || result == ERROR_BAD_CONFIGURATION) break;
    // One failing index is skipped, but two in a row end the loop, so an error that every index
    // returns cannot keep it running. A success in between sets the count back to 0.
    if (result != ERROR_SUCCESS) {
      ++failures;
      continue;
    }
    failures = 0;
    INSTALLSTATE state = INSTALLSTATE_UNKNOWN;
    const UINT query =
        MsiQueryComponentStateW(productCode.c_str(), nullptr, MSIINSTALLCONTEXT_MACHINE, component, &state);
    // A refused or cut-short answer still puts the component on the list. One too many costs a
    // registered product nothing, as RemoveClients leaves its entries alone.
    if (query == ERROR_SUCCESS || query == ERROR_ACCESS_DENIED || query == ERROR_MORE_DATA)
      components.push_back(PackGuid(component));
  }
  return components;
}

DWORD RemoveMsiRegistration(const std::wstring& product, const std::wstring& upgrade,
                            const std::vector<std::wstring>& components) {
  // This has to come before the first deletion: with an empty code the paths below would end at
  // the parent key, which holds the entries of other products.
  if (!IsPacked(product) || !IsPacked(upgrade) ||
      !std::all_of(components.begin(), components.end(), IsPacked))
    return ERROR_INVALID_PARAMETER;

  // The machine's classes first, then what HKEY_CLASSES_ROOT still shows (the user's copy).
  for (const auto& [root, installer] :
       {std::pair{HKEY_LOCAL_MACHINE, kClassesInstaller}, std::pair{HKEY_CLASSES_ROOT, kRootInstaller}}) {
    Registry::DeleteSection(root, installer + std::wstring(L"Features\\") + product);
    Registry::DeleteSection(root, installer + std::wstring(L"Products\\") + product);
    RemoveClients(root, installer + std::wstring(L"UpgradeCodes\\") + upgrade, product, Registry::Default);
  }
  // The installer's own keys live in the 64-bit view, which a 32-bit process reaches only when it asks.
  RemoveClients(HKEY_LOCAL_MACHINE, kInstallerUpgradeCodes + upgrade, product, Registry::Key64);
  if (!Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, kUserData, Registry::Key64)) return ERROR_SUCCESS;
  const auto sids = Registry::EnumerateSubkeysEx(HKEY_LOCAL_MACHINE, kUserData, Registry::Key64);
  // The subkeys are named by account SIDs, and the product may have entries under more than one,
  // so all of them are gone through.
  for (const std::wstring& sid : *sids) {
    const std::wstring userData = std::wstring(kUserData) + L"\\" + sid;
    Registry::DeleteSectionEx(HKEY_LOCAL_MACHINE, userData + L"\\Products\\" + product, Registry::Key64);
    for (const std::wstring& component : components)
      RemoveClients(HKEY_LOCAL_MACHINE, userData + L"\\Components\\" + component, product, Registry::Key64);
  }
  return ERROR_SUCCESS;
}

}  // namespace RemovalTool
