// Registry access of the Windows utilities: free functions that each open one
// key, do one thing, close the key and either return or throw
// WinCommon::WinException with the Windows error code and its English text.
// Only the plain "absent" answers of the existence tests are results.
#pragma once

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include <winsim/registry.h>

namespace WinCommon::Registry {

// The registry view of the "Ex" operations.
enum CapacityKey {
  Default = 0,  // no view flag: the process's own view
  Key64 = 1,    // KEY_WOW64_64KEY
  Key32 = 2,    // KEY_WOW64_32KEY
};

using NameList = boost::shared_ptr<std::vector<std::wstring>>;

bool KeyExists(HKEY root, const std::wstring& keyPath);
bool KeyExistsEx(HKEY root, const std::wstring& keyPath, CapacityKey capacity);
// Throws for a missing key; false for a missing value.
bool ValueExist(HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
bool ValueExistEx(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                  CapacityKey capacity);

// Copies the stored bytes, whatever their type, into a 4-byte integer.
void LoadInt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, int& value);
void LoadIntEx(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, int& value, CapacityKey capacity);
// Reads any value as text up to its first NUL; a value of 0 bytes leaves `value` as it was.
void LoadStringW(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value);
void LoadStringEx(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value,
                  CapacityKey capacity);

// The Save operations create the key (and those above it) when missing.
void SaveIntEx(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, int value, CapacityKey capacity);
void SaveULong(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
               unsigned long long value);
// Writes a REG_SZ of the text up to its first NUL.
void SaveString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                const std::wstring& value);

// Deletes one value (not a key).
void DeleteKey(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);
void DeleteKeyEx(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, CapacityKey capacity);
// Deletes the key with everything below it; a missing key is no error.
void DeleteSection(HKEY root, const std::wstring& keyPath);
void DeleteSectionEx(HKEY root, const std::wstring& keyPath, CapacityKey capacity);

// Names of the direct subkeys / of the values, in the registry's order.
// Names longer than 259 characters are left out.
NameList EnumerateSubkeys(HKEY root, const std::wstring& keyPath);
NameList EnumerateSubkeysEx(HKEY root, const std::wstring& keyPath, CapacityKey capacity);
NameList EnumerateSubvaluesEx(HKEY root, const std::wstring& keyPath, CapacityKey capacity);

// Closes `key`, then throws for `code`.
[[noreturn]] void ThrowRegistryException(HKEY key, LONG code);

}  // namespace WinCommon::Registry
