// The Windows Installer registration of an earlier edition's module, as it is
// removed by hand when the installer cannot uninstall the module.
#pragma once

#include <string>
#include <vector>

#include <winsim/types.h>

namespace RemovalTool {

// The registry form of a GUID given with or without braces and hyphens: the
// first three groups reversed, the rest swapped in pairs; letters keep their
// case. Empty unless the text holds exactly 32 hexadecimal digits.
std::wstring PackGuid(const std::wstring& guid);

// The packed codes of the components that Windows Installer lists for the
// product on the machine, in enumeration order.
std::vector<std::wstring> GetProductComponentCodes(const std::wstring& productCode);

// Deletes the registration of the product with packed code `product`, its
// link from the packed upgrade code `upgrade` and its clients' entries in the
// packed `components`: the product's Features and Products keys (machine
// classes and HKEY_CLASSES_ROOT), its UserData product keys, and, in the
// upgrade-code and component keys, the values (and subkeys) of this product
// and of products no longer registered; such a key goes once nothing is left
// in it. ERROR_INVALID_PARAMETER, with nothing deleted, unless every code is
// 32 hexadecimal digits; registry failures throw WinCommon::WinException.
DWORD RemoveMsiRegistration(const std::wstring& product, const std::wstring& upgrade,
                            const std::vector<std::wstring>& components);

}  // namespace RemovalTool
