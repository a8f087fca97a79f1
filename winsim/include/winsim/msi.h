// Windows Installer: installing, changing and removing products from MSI
// packages, and the queries on installed products.
//
// Packages are real MSI files (read with libmsi; a block appended after the
// compound file, such as a signature, is ignored) with embedded cabinets
// (extracted with libgcab). An install runs the package's
// InstallExecuteSequence in sequence order on the calling thread; a custom
// action fails it (1603). Messages go to the external handler on that thread,
// filtered by its mask. A failed or cancelled install puts back files, values
// and registration as they were; the registration is written in one registry
// transaction after the files. One install runs at a time on a machine (the
// machine-wide mutex "Global\_MSIExecute"; 1618 for a second one).
//
// The installed products are read from the registration that Windows
// Installer keeps in the registry (64-bit view), so .reg fixtures can declare
// them. Product, upgrade, package and component codes appear there "packed"
// (see winsim::msi::PackGuid):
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
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<product> (64-bit view for
//       a 64-bit package, else 32-bit): DisplayName, DisplayVersion, Publisher,
//       InstallLocation, UninstallString, ..., SystemComponent (1) when the
//       package sets ARPSYSTEMCOMPONENT
// A copy of each installed package is kept under C:\Windows\Installer (the
// LocalPackage value); uninstalls and feature changes read it, and without it
// and without the original source an uninstall fails with 1612.
// Products installed for one user only are not seen.
#pragma once

#include <string>
#include <string_view>

#include <winsim/types.h>

using MSIHANDLE = unsigned long;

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
#define INSTALLPROPERTY_PACKAGENAME L"PackageName"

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
// the last. machine.json "/failures/MsiEnumComponentsW" fails every call
// (true: ERROR_FUNCTION_FAILED, or the number given).
UINT MsiEnumComponentsW(DWORD index, LPWSTR componentCode);
// How a machine-wide product installs a component: INSTALLSTATE_LOCAL for a
// key path, INSTALLSTATE_ABSENT for an empty one. Only the machine context
// is kept here: another context, a user SID, a missing state or a code that
// is not a braced GUID give ERROR_INVALID_PARAMETER; an unregistered product
// ERROR_UNKNOWN_PRODUCT; a component that the product does not list
// ERROR_UNKNOWN_COMPONENT.
UINT MsiQueryComponentStateW(LPCWSTR product, LPCWSTR userSid, MSIINSTALLCONTEXT context, LPCWSTR component,
                             INSTALLSTATE* state);
// User interface levels of MsiSetInternalUI.
enum INSTALLUILEVEL : int {
  INSTALLUILEVEL_NOCHANGE = 0,
  INSTALLUILEVEL_DEFAULT = 1,
  INSTALLUILEVEL_NONE = 2,
  INSTALLUILEVEL_BASIC = 3,
  INSTALLUILEVEL_REDUCED = 4,
  INSTALLUILEVEL_FULL = 5,
  INSTALLUILEVEL_HIDECANCEL = 0x20,
  INSTALLUILEVEL_PROGRESSONLY = 0x40,
  INSTALLUILEVEL_ENDDIALOG = 0x80,
  INSTALLUILEVEL_SOURCERESONLY = 0x100,
};

// Message kinds (the top byte of a message type; the low bits of an error
// carry its buttons and icon as message boxes take them).
enum INSTALLMESSAGE : unsigned {
  INSTALLMESSAGE_FATALEXIT = 0x00000000,
  INSTALLMESSAGE_ERROR = 0x01000000,
  INSTALLMESSAGE_WARNING = 0x02000000,
  INSTALLMESSAGE_USER = 0x03000000,
  INSTALLMESSAGE_INFO = 0x04000000,
  INSTALLMESSAGE_FILESINUSE = 0x05000000,
  INSTALLMESSAGE_RESOLVESOURCE = 0x06000000,
  INSTALLMESSAGE_OUTOFDISKSPACE = 0x07000000,
  INSTALLMESSAGE_ACTIONSTART = 0x08000000,
  INSTALLMESSAGE_ACTIONDATA = 0x09000000,
  INSTALLMESSAGE_PROGRESS = 0x0A000000,
  INSTALLMESSAGE_COMMONDATA = 0x0B000000,
  INSTALLMESSAGE_INITIALIZE = 0x0C000000,
  INSTALLMESSAGE_TERMINATE = 0x0D000000,
  INSTALLMESSAGE_SHOWDIALOG = 0x0E000000,
};

// Message filter bits of MsiSetExternalUIW and log modes of MsiEnableLogW
// (1 << kind; progress and property dump share a bit, as do initialize and
// verbose, terminate and extra debug).
inline constexpr DWORD INSTALLLOGMODE_FATALEXIT = 0x1;
inline constexpr DWORD INSTALLLOGMODE_ERROR = 0x2;
inline constexpr DWORD INSTALLLOGMODE_WARNING = 0x4;
inline constexpr DWORD INSTALLLOGMODE_USER = 0x8;
inline constexpr DWORD INSTALLLOGMODE_INFO = 0x10;
inline constexpr DWORD INSTALLLOGMODE_FILESINUSE = 0x20;
inline constexpr DWORD INSTALLLOGMODE_RESOLVESOURCE = 0x40;
inline constexpr DWORD INSTALLLOGMODE_OUTOFDISKSPACE = 0x80;
inline constexpr DWORD INSTALLLOGMODE_ACTIONSTART = 0x100;
inline constexpr DWORD INSTALLLOGMODE_ACTIONDATA = 0x200;
inline constexpr DWORD INSTALLLOGMODE_PROGRESS = 0x400;
inline constexpr DWORD INSTALLLOGMODE_PROPERTYDUMP = 0x400;
inline constexpr DWORD INSTALLLOGMODE_COMMONDATA = 0x800;
inline constexpr DWORD INSTALLLOGMODE_INITIALIZE = 0x1000;
inline constexpr DWORD INSTALLLOGMODE_VERBOSE = 0x1000;
inline constexpr DWORD INSTALLLOGMODE_TERMINATE = 0x2000;
inline constexpr DWORD INSTALLLOGMODE_EXTRADEBUG = 0x2000;
inline constexpr DWORD INSTALLLOGMODE_SHOWDIALOG = 0x4000;
inline constexpr DWORD INSTALLLOGATTRIBUTES_APPEND = 0x1;
inline constexpr DWORD INSTALLLOGATTRIBUTES_FLUSHEACHLINE = 0x2;

// The external handler: (context, message type, text) -> a button id
// (IDOK 1, IDCANCEL 2, IDABORT 3, IDRETRY 4, IDIGNORE 5, IDYES 6, IDNO 7),
// 0 for "not handled", -1 for an error. IDCANCEL ends the install with 1602,
// IDABORT with 1603.
using INSTALLUI_HANDLERW = int (*)(LPVOID context, UINT messageType, LPCWSTR message);

// Process-wide settings of the installs that follow. Answer the previous value.
INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND* window);
INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD messageFilter, LPVOID context);
// Writes a log of the installs that follow (null path: no log). The mode
// chooses the messages written; "Property(S): NAME = value" lines with
// INSTALLLOGMODE_PROPERTYDUMP, every line with INSTALLLOGMODE_VERBOSE.
UINT MsiEnableLogW(DWORD logMode, LPCWSTR logFile, DWORD logAttributes);

// Installs the package, or changes the product it belongs to when that is
// installed. The command line holds NAME=VALUE pairs (a value in double
// quotes may hold blanks, "" stands for one quote): properties of the
// package, a directory's path under its id (INSTALL_FOLDER=...), ADDLOCAL and
// REMOVE (ALL or feature names separated by commas), REINSTALL=ALL (repair).
// Results: 0, 3010 (a file was in use and is replaced at restart), 1602
// (cancelled), 1603, 1601 (the installer service does not start), 1618,
// 1619 (no package), 1620 (not a package), 1633 (wrong platform), 1638
// (another package of an installed product).
UINT MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine);
// Installs, removes or reconfigures an installed product from its cached
// package (INSTALLSTATE_ABSENT removes it). 1605 for an unknown product.
inline constexpr int INSTALLLEVEL_DEFAULT = 0;
UINT MsiConfigureProductExW(LPCWSTR product, int installLevel, INSTALLSTATE installState,
                            LPCWSTR commandLine);
// Sets one feature of an installed product to INSTALLSTATE_LOCAL or
// INSTALLSTATE_ABSENT from its cached package. 1606 for an unknown feature.
UINT MsiConfigureFeatureW(LPCWSTR product, LPCWSTR feature, INSTALLSTATE installState);
// The features of a product in the package's order; `feature` and `parent`
// hold at least 39 characters (MAX_FEATURE_CHARS + 1).
UINT MsiEnumFeaturesW(LPCWSTR product, DWORD index, LPWSTR feature, LPWSTR parent);

// Package databases, read only. Views take SQL with "?" markers bound from a
// record at execution; MsiViewFetch answers ERROR_NO_MORE_ITEMS after the last row.
#define MSIDBOPEN_READONLY (static_cast<LPCWSTR>(nullptr))
UINT MsiOpenDatabaseW(LPCWSTR databasePath, LPCWSTR persist, MSIHANDLE* database);
UINT MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view);
UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE parameters);
UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record);
UINT MsiViewClose(MSIHANDLE view);
MSIHANDLE MsiCreateRecord(UINT fields);
UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value);
UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value);
// A field as text. `chars` gives the buffer's size and receives the text's
// length; ERROR_MORE_DATA (234) when it does not fit with its terminator
// (the buffer then holds as much as fits).
UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR value, LPDWORD chars);
UINT MsiRecordGetStringA(MSIHANDLE record, UINT field, LPSTR value, LPDWORD chars);
int MsiRecordGetInteger(MSIHANDLE record, UINT field);
UINT MsiCloseHandle(MSIHANDLE handle);
// The summary information of a package: of the open database `database`, or
// of the package at `databasePath` (opened read only) when `database` is 0.
// Read only: `updateCount` must be 0. MsiSummaryInfoGetPropertyW reads the
// text properties (VT_LPSTR, copied as MsiRecordGetStringW copies); any other
// property, and one the package lacks, reads as VT_EMPTY. 1608 for a property
// number above PID_SECURITY.
inline constexpr UINT PID_TITLE = 2;
inline constexpr UINT PID_SUBJECT = 3;
inline constexpr UINT PID_AUTHOR = 4;
inline constexpr UINT PID_KEYWORDS = 5;
inline constexpr UINT PID_COMMENTS = 6;
inline constexpr UINT PID_TEMPLATE = 7;
inline constexpr UINT PID_REVNUMBER = 9;
inline constexpr UINT PID_SECURITY = 19;
inline constexpr UINT VT_LPSTR = 30;
UINT MsiGetSummaryInformationW(MSIHANDLE database, LPCWSTR databasePath, UINT updateCount,
                               MSIHANDLE* summaryInfo);
UINT MsiSummaryInfoGetPropertyW(MSIHANDLE summaryInfo, UINT property, UINT* dataType, INT* intValue,
                                FILETIME* timeValue, LPWSTR value, LPDWORD chars);

namespace winsim::msi {

// Registers the Windows Installer service ("msiserver", started on demand)
// when the machine has none; `winsim init` and the first install call it.
void RegisterInstallerService();

// The registry form of a braced GUID: the hexadecimal digits of the first
// three groups reversed and those of the last two swapped in pairs
// ("{12345678-ABCD-EF01-2345-6789ABCDEF01}" -> "87654321DCBA10FE32547698BADCFE10").
// Empty for a text that is not a braced GUID.
std::wstring PackGuid(std::wstring_view guid);
// The braced upper-case GUID of a packed one; empty for bad text.
std::wstring UnpackGuid(std::wstring_view packed);

// How long a client that meets another install (1618) waits in all for it to
// end: machine.json "/msi/busyLimitMs" (0 to one hour), else `fallback`
// (milliseconds).
DWORD BusyLimitMs(DWORD fallback);

}  // namespace winsim::msi
