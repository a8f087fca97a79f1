// The registry of the simulated machine (stored in <machine>/registry.db).
//
// Roots: HKEY_LOCAL_MACHINE and HKEY_USERS are stored; HKEY_CURRENT_USER is
// HKEY_USERS\<user SID>; HKEY_CLASSES_ROOT is the merged view of
// HKCU\Software\Classes over HKLM\Software\Classes (the user's entries first;
// a new key goes to the user's copy when its parent exists there, else to the
// machine's).
//
// Views: the caller is a 32-bit process on 64-bit Windows. Without a view flag
// HKLM\Software (and the COM subkeys of Software\Classes) are seen through
// WOW6432Node; KEY_WOW64_64KEY and KEY_WOW64_32KEY choose a view. A handle
// passes its view on to keys opened relative to it unless the call names one.
// On an "x86" machine there is no redirection.
//
// Wide text and sizes: strings are stored as Windows stores them (UTF-16LE),
// but the wide calls take and return wchar_t text of this build (4 bytes).
// Every byte size that a wide call takes or reports for REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ and REG_LINK data is counted in sizeof(wchar_t) units: the
// REG_SZ value "abc" is written with 4 * sizeof(wchar_t) bytes and reported
// with that size. Data of the other types is passed byte for byte.
//
// Rights: a handle allows what it was opened for (a key opened for reading
// cannot be written: ERROR_ACCESS_DENIED). A user without administrator rights
// (machine.json "isAdmin": false) cannot write to HKLM or to other users' keys.
// Tests refuse keys through machine.json: "failures"/"registry"/"denyOpen" and
// "denyWrite" list stored key paths ("HKLM\SOFTWARE\WOW6432Node\X",
// "HKU\<sid>\Software\X"); a listed key and everything below it cannot be
// opened at all, or cannot be opened for writing nor deleted. And
// "failures"/"RegSetValueExW" maps value names to the code with which writing a
// value of that name fails ({"UninstallString": 5}).
//
// Every changing call is one transaction; several processes and threads may
// use one machine's registry at once.
#pragma once

#include <winsim/types.h>

// Predefined keys, sign-extended to pointer size as on Windows.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003))))

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_WOW64_RES = 0x0300;
inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
inline constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
inline constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_READ = READ_CONTROL;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_WRITE = READ_CONTROL;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr ACCESS_MASK MAXIMUM_ALLOWED = 0x02000000;
inline constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
inline constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyExW.
inline constexpr DWORD REG_OPTION_RESERVED = 0;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_OPTION_CREATE_LINK = 2;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 4;
inline constexpr DWORD REG_OPTION_OPEN_LINK = 8;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key. ERROR_FILE_NOT_FOUND when it does not exist,
// ERROR_ACCESS_DENIED when the rights asked for are refused.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Opens or creates a key and the missing keys above it. Security attributes
// and classes are accepted and not kept; volatile keys are kept like others.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCloseKey(HKEY hKey);

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED while it has some).
// Handles still open on it answer ERROR_KEY_DELETED afterwards.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
// Deletes the key with everything below it; with no subkey name, empties hKey.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Subkeys are enumerated in ascending order of their names without regard to
// case, values in the order in which they were created.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName);
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);

// Keys in a transaction (a handle from CreateTransaction, <winsim/ktm.h>). A
// transacted key takes RegSetValueExW, RegDeleteValueW, RegQueryValueExW and
// RegCloseKey; every other call answers ERROR_INVALID_HANDLE for it. Its writes
// (and the creation of a key that RegCreateKeyTransactedW makes) wait in the
// transaction: nobody sees them before CommitTransaction applies them all in
// one change of the registry; a rollback, the close of the transaction's last
// handle or the end of the process drops them. Rights are checked when the key
// is opened and again when the commit applies the writes; a refusal then fails
// the commit, which writes nothing. Writes after the commit or rollback answer
// ERROR_TRANSACTION_NOT_ACTIVE.
// RegQueryValueExW through a transacted key sees the writes made through that
// handle and still pending, over the values stored; writes pending through other
// handles are not seen. RegOpenKeyTransactedW opens only a stored key, not one
// that the transaction is still to create. Writes made outside the transaction
// are not held off: a value written there meanwhile is overwritten by the commit.
LSTATUS RegCreateKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                                LPDWORD lpdwDisposition, HANDLE hTransaction, PVOID pExtendedParemeter);
LSTATUS RegOpenKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                              PHKEY phkResult, HANDLE hTransaction, PVOID pExtendedParemeter);

namespace winsim::registry {

// Runs `body` as one transaction of the current machine's registry: the
// registry calls it makes on this thread are committed together, or not at
// all when it throws. Other threads and processes wait meanwhile.
template <class F>
void Transaction(F&& body);

// Copies what the current machine's registry log holds into the registry file, as far as no reader of an
// earlier state holds it back, so that the next writer starts the log afresh instead of copying it when its
// own commit fills the log. Nothing inside a transaction. True when the whole log was copied.
bool Checkpoint();

namespace detail {
void BeginTransaction();
void CommitTransaction();
void RollbackTransaction();
}  // namespace detail

template <class F>
void Transaction(F&& body) {
  detail::BeginTransaction();
  try {
    body();
  } catch (...) {
    detail::RollbackTransaction();
    throw;
  }
  detail::CommitTransaction();
}

}  // namespace winsim::registry
