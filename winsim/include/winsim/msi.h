// Windows Installer: the queries on installed products.
//
// The installed products are read from the registration that Windows
// Installer keeps in the registry (64-bit view), so .reg fixtures can declare
// them. Product, upgrade and package codes appear there "packed" (see
// winsim::msi::PackGuid):
//   HKLM\SOFTWARE\Classes\Installer\Products\<product>
//       ProductName, PackageCode, Language (DWORD), Version (DWORD)
//   HKLM\SOFTWARE\Classes\Installer\Features\<product>
//       one value per feature of the product (data: the parent feature)
//   HKLM\SOFTWARE\Classes\Installer\UpgradeCodes\<upgrade code>
//       one value per related product, named by its packed product code
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products\<product>
//       InstallProperties: DisplayName, DisplayVersion, Publisher, InstallLocation,
//           InstallSource, InstallDate, LocalPackage, VersionMajor, VersionMinor, ...
//       Features: one value per feature whose data says how it is installed:
//           data beginning with the character U+0002: absent; beginning with
//           "?": run from source; anything else (the feature's components):
//           installed locally. A feature listed under Classes\Installer\Features
//           without a value here is advertised.
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components\<component>
//       one value per client product, named by its packed product code; the
//       data is the component's key path (a file path, or a registry path
//       beginning with two digits and ":"), empty for a component that the
//       product has registered but not installed. A component shared by
//       several products has several values; the key goes with the last.
// Products installed for one user only are not seen.
#pragma once

#include <string>
#include <string_view>

#include <winsim/types.h>

enum INSTALLSTATE : int {
  INSTALLSTATE_NOTUSED = -7,
  INSTALLSTATE_BADCONFIG = -6,
  INSTALLSTATE_INCOMPLETE = -5,
  INSTALLSTATE_SOURCEABSENT = -4,
  INSTALLSTATE_MOREDATA = -3,
  INSTALLSTATE_INVALIDARG = -2,
  INSTALLSTATE_UNKNOWN = -1,
  INSTALLSTATE_BROKEN = 0,
  INSTALLSTATE_ADVERTISED = 1,
  INSTALLSTATE_ABSENT = 2,
  INSTALLSTATE_LOCAL = 3,
  INSTALLSTATE_SOURCE = 4,
  INSTALLSTATE_DEFAULT = 5,
};

// Product information names of MsiGetProductInfoW.
#define INSTALLPROPERTY_PRODUCTNAME L"ProductName"
#define INSTALLPROPERTY_PACKAGECODE L"PackageCode"
#define INSTALLPROPERTY_VERSION L"Version"
#define INSTALLPROPERTY_LANGUAGE L"Language"
#define INSTALLPROPERTY_VERSIONSTRING L"VersionString"
#define INSTALLPROPERTY_INSTALLEDPRODUCTNAME L"InstalledProductName"
#define INSTALLPROPERTY_PUBLISHER L"Publisher"
#define INSTALLPROPERTY_INSTALLLOCATION L"InstallLocation"
#define INSTALLPROPERTY_INSTALLSOURCE L"InstallSource"
#define INSTALLPROPERTY_INSTALLDATE L"InstallDate"
#define INSTALLPROPERTY_LOCALPACKAGE L"LocalPackage"
#define INSTALLPROPERTY_VERSIONMAJOR L"VersionMajor"
#define INSTALLPROPERTY_VERSIONMINOR L"VersionMinor"
#define INSTALLPROPERTY_HELPLINK L"HelpLink"
#define INSTALLPROPERTY_URLINFOABOUT L"URLInfoAbout"

// The product code (38 characters, braced, upper case) of the product at
// `index`, in the registry's order; ERROR_NO_MORE_ITEMS past the last.
UINT MsiEnumProductsW(DWORD index, LPWSTR productCode);
// The products related to an upgrade code, in the order they were registered.
UINT MsiEnumRelatedProductsW(LPCWSTR upgradeCode, DWORD reserved, DWORD index, LPWSTR productCode);
// A product's information as text. `valueChars` gives the buffer's size in
// characters and receives the text's length (without the terminator);
// ERROR_MORE_DATA when the buffer is too small, ERROR_UNKNOWN_PRODUCT,
// ERROR_UNKNOWN_PROPERTY for a name that is not one of the above.
UINT MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR value, LPDWORD valueChars);
INSTALLSTATE MsiQueryFeatureStateW(LPCWSTR product, LPCWSTR feature);

// Installation contexts.
enum MSIINSTALLCONTEXT : int {
  MSIINSTALLCONTEXT_NONE = 0,
  MSIINSTALLCONTEXT_USERMANAGED = 1,
  MSIINSTALLCONTEXT_USERUNMANAGED = 2,
  MSIINSTALLCONTEXT_MACHINE = 4,
  MSIINSTALLCONTEXT_ALL = 7,
};

// The component code (38 characters, braced) at `index` among the components
// of machine-wide products, in the registry's order; ERROR_NO_MORE_ITEMS past
// the last.
UINT MsiEnumComponentsW(DWORD index, LPWSTR componentCode);
// How a machine-wide product installs a component: INSTALLSTATE_LOCAL for a
// key path, INSTALLSTATE_ABSENT for an empty one. Only the machine context
// is kept here: another context, a user SID, a missing state or a code that
// is not a braced GUID give ERROR_INVALID_PARAMETER; an unregistered product
// ERROR_UNKNOWN_PRODUCT; a component that the product does not list
// ERROR_UNKNOWN_COMPONENT.
UINT MsiQueryComponentStateW(LPCWSTR product, LPCWSTR userSid, MSIINSTALLCONTEXT context, LPCWSTR component,
                             INSTALLSTATE* state);

namespace winsim::msi {

// The registry form of a braced GUID: the hexadecimal digits of the first
// three groups reversed and those of the last two swapped in pairs
// ("{12345678-ABCD-EF01-2345-6789ABCDEF01}" -> "87654321DCBA10FE32547698BADCFE10").
// Empty for a text that is not a braced GUID.
std::wstring PackGuid(std::wstring_view guid);
// The braced upper-case GUID of a packed one; empty for bad text.
std::wstring UnpackGuid(std::wstring_view packed);

}  // namespace winsim::msi
