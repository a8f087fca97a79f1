// The registry functions that the installer's own code calls. Each wraps one
// or two operations of WinCommon::Registry and never throws a registry
// failure: absent keys and values are answered quietly with the fallback;
// every other failure leaves one Warning line on the "util" channel (the
// operation, the full registry path and the error text) and gives the
// fallback (false, or an empty list pointer).
#pragma once

#include <boost/optional.hpp>

#include <string>
#include <vector>

#include <winsim/registry.h>

#include "registry/Registry.h"

class RegistryWrapper {
 public:
  // Absent: no view flag (the process's own view); else the view given.
  using View = boost::optional<WinCommon::Registry::CapacityKey>;

  static bool ValueExist(HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
  static bool ValueExistEx(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                           View view = boost::none);
  static bool KeyExists(HKEY root, const std::wstring& keyPath);
  static bool KeyExistsEx(HKEY root, const std::wstring& keyPath, View view = boost::none);

  static bool LoadInt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, int& value);
  // Under HKEY_LOCAL_MACHINE.
  static bool LoadIntEx(const wchar_t* keyPath, const wchar_t* valueName, int& value,
                        View view = boost::none);
  static bool LoadStringW(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                          std::wstring& value);
  static bool LoadStringEx(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                           std::wstring& value, View view = boost::none);
  // Without a buffer: stores the value's size in `size`. With one: reads the
  // value when `size` equals its size. The stored type plays no part.
  static bool LoadBinaryEx(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, BYTE* buffer,
                           DWORD& size, View view = boost::none);
  // The value's bytes, NUL bytes included.
  static bool LoadBinary(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, std::string& bytes,
                         View view = boost::none);

  // Writes the REG_BINARY value "Common data" under HKEY_LOCAL_MACHINE\keyPath.
  static bool SaveBinaryEx(const wchar_t* keyPath, const BYTE* bytes, DWORD count, View view = boost::none);
  // Under HKEY_LOCAL_MACHINE.
  static bool SaveIntEx(const wchar_t* keyPath, const wchar_t* valueName, int value, View view = boost::none);
  // Under HKEY_LOCAL_MACHINE.
  static bool SaveULong(const std::wstring& keyPath, const std::wstring& valueName, unsigned long long value);
  static bool SaveString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                         const std::wstring& value);

  // A value that SaveValuesTogether writes.
  struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::string bytes;  // as RegSetValueExW takes them
    static Value String(std::wstring name, const std::wstring& text);
    static Value QWord(std::wstring name, unsigned long long number);
  };
  // Writes `values` under root\keyPath (made when missing) in one registry
  // transaction: all of them, or none when one is refused or the process ends
  // before the commit.
  static bool SaveValuesTogether(HKEY root, const std::wstring& keyPath, const std::vector<Value>& values);
  // Deletes the key with everything below it.
  static bool DeleteSection(HKEY root, const std::wstring& keyPath);
  // Deletes one value (not a key).
  static bool DeleteKey(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);
  // Value names of HKEY_LOCAL_MACHINE\keyPath; an empty pointer on failure.
  static WinCommon::Registry::NameList EnumerateSubvaluesEx(const std::wstring& keyPath,
                                                            View view = boost::none);

  // "HKCU", "HKLM", "HKCR", or the handle's 32-bit value sign-extended to 64 bits in unsigned decimal.
  static std::wstring GetRootKeyName(HKEY root);
};
