/*
 * Puts a layer without registry exceptions over WinCommon::Registry: each wrapper calls its
 * counterpart, turns a WinCommon::Exception into a Warning and answers with false or an empty
 * pointer. The loading functions first ask whether the value exists, and that question first asks
 * for the key, so absence ends quietly before a read could fail. Binary values and grouped writes
 * go straight to the Windows API and work with its result codes instead. There is no shared state;
 * the registry is the only thing that lasts between calls.
 */
#include "registry/RegistryWrapper.h"

#include <cstdint>
#include <cwchar>
#include <vector>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/ktm.h>

#include "errors/ErrorText.h"
#include "errors/Exception.h"
#include "log/Log.h"

namespace {

namespace Registry = WinCommon::Registry;

// Language of the error texts in the binary functions, so that their log lines do not follow the
// language of the system.
constexpr DWORD kEnglish = 1033;
constexpr wchar_t kCommonData[] = L"Common data";

// For the calls into WinCommon::Registry, which take a CapacityKey; ViewFlag does the same for
// direct API calls. The two must agree on what an absent view means.
Registry::CapacityKey Capacity(const RegistryWrapper::View& view) {
  return view.value_or(Registry::Default);
}

// An absent view and Default both give 0, which leaves the choice to Windows: a 32-bit process
// then gets the 32-bit view.
REGSAM ViewFlag(const RegistryWrapper::View& view) {
  if (!view) return 0;
  if (*view == Registry::Key64) return KEY_WOW64_64KEY;
  if (*view == Registry::Key32) return KEY_WOW64_32KEY;
  return 0;
}

// For log lines only, for example "HKCU\Software\Locked". The short root name is no path that the
// API would open.
std::wstring KeyText(HKEY root, const std::wstring& keyPath) {
  return RegistryWrapper::GetRootKeyName(root) + L"\\" + keyPath;
}

std::wstring ValueText(HKEY root, const std::wstring& keyPath, const std::wstring& valueName) {
  return KeyText(root, keyPath) + L"\\" + valueName;
}

// Building a std::wstring from a null pointer is undefined, so null becomes an empty text before
// it reaches the checks and log lines.
std::wstring Text(const wchar_t* text) {
  return text ? std::wstring(text) : std::wstring();
}

// Writes `values` under root\keyPath through a key of one transaction, which then commits.
LSTATUS WriteInOneTransaction(HKEY root, const std::wstring& keyPath,
                              const std::vector<RegistryWrapper::Value>& values) {
  const HANDLE transaction = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  // CreateTransaction reports failure with INVALID_HANDLE_VALUE, not null; a null test would let
  // the failure through.
  if (transaction == INVALID_HANDLE_VALUE) return static_cast<LSTATUS>(GetLastError());
  HKEY key = nullptr;
  // The key is created inside the transaction as well, so a write that is refused later leaves no
  // new empty key behind.
  LSTATUS result = RegCreateKeyTransactedW(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_WRITE, nullptr, &key, nullptr, transaction, nullptr);
  // Stops at the first refused value and keeps its code, which also prevents the commit below.
  for (auto value = values.begin(); result == ERROR_SUCCESS && value != values.end(); ++value)
    result = RegSetValueExW(key, value->name.c_str(), 0, value->type,
                            reinterpret_cast<const BYTE*>(value->bytes.data()),
                            static_cast<DWORD>(value->bytes.size()));
  // `key` is still null when the creation failed. The error of a failed commit is fetched before
  // CloseHandle, which could replace it.
  if (key) RegCloseKey(key);
  if (result == ERROR_SUCCESS && !CommitTransaction(transaction))
    result = static_cast<LSTATUS>(GetLastError());
  CloseHandle(transaction);  // drops whatever was not committed
  return result;
}

}  // namespace

// Measures up to the first NUL, so text after an embedded NUL is dropped, and adds one character
// because a REG_SZ is stored with its terminator: "ab" gives three characters, six bytes with a
// two-byte wchar_t.
RegistryWrapper::Value RegistryWrapper::Value::String(std::wstring name, const std::wstring& text) {
  const auto* data = reinterpret_cast<const char*>(text.c_str());
  return {std::move(name), REG_SZ, std::string(data, (std::wcslen(text.c_str()) + 1) * sizeof(wchar_t))};
}

// Copies the number as it lies in memory, which on Windows means lowest byte first: 1024 becomes
// 00 04 followed by six zero bytes.
RegistryWrapper::Value RegistryWrapper::Value::QWord(std::wstring name, unsigned long long number) {
  return {std::move(name), REG_QWORD, std::string(reinterpret_cast<const char*>(&number), sizeof number)};
}

// Logs one line for the whole group. It names the key but not the value that was refused, because
// only the result code comes back.
bool RegistryWrapper::SaveValuesTogether(HKEY root, const std::wstring& keyPath,
                                         const std::vector<Value>& values) {
  const LSTATUS result = WriteInOneTransaction(root, keyPath, values);
  if (result == ERROR_SUCCESS) return true;
  // Starts as the bare number, so the log line still carries the code if the lookup leaves the
  // text as it is.
  std::wstring text = std::to_wstring(result);
  WinCommon::GetSystemErrorMessageW(static_cast<DWORD>(result), text, WinCommon::kEnglishLanguageId);
  LOG_UTIL(Warning) << L"Failed to save " << KeyText(root, keyPath) << L" : " << text;
  return false;
}

// Asking for the key first keeps a missing key quiet. When that check itself fails, KeyExists has
// logged it already and this function adds nothing, which keeps it to one warning per failure.
bool RegistryWrapper::ValueExist(HKEY root, const std::wstring& keyPath, const std::wstring& valueName) {
  if (!KeyExists(root, keyPath)) return false;
  try {
    return Registry::ValueExist(root, keyPath, valueName);
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to check " << ValueText(root, keyPath, valueName) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

// The view goes into both checks; with different views the key could be found in one and the value
// looked for in the other.
bool RegistryWrapper::ValueExistEx(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                                   View view) {
  if (!KeyExistsEx(root, keyPath, view)) return false;
  try {
    return Registry::ValueExistEx(root, keyPath, valueName, Capacity(view));
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to check " << ValueText(root, keyPath, valueName) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

// False means absent or unreadable; only the warning tells the two apart.
bool RegistryWrapper::KeyExists(HKEY root, const std::wstring& keyPath) {
  try {
    return Registry::KeyExists(root, keyPath);
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to check " << KeyText(root, keyPath) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

bool RegistryWrapper::KeyExistsEx(HKEY root, const std::wstring& keyPath, View view) {
  try {
    return Registry::KeyExistsEx(root, keyPath, Capacity(view));
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to check " << KeyText(root, keyPath) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

// The check and the read are separate steps, so a value deleted in between, or one that does not
// fit an int, ends in the catch block with a warning. When the check fails, `value` keeps what the
// caller put there, which lets callers preset a default.
bool RegistryWrapper::LoadInt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, int& value) {
  if (!ValueExist(root, Text(keyPath), Text(valueName))) return false;
  try {
    Registry::LoadInt(root, keyPath, valueName, value);
    return true;
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to read " << ValueText(root, Text(keyPath), Text(valueName)) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

bool RegistryWrapper::LoadIntEx(const wchar_t* keyPath, const wchar_t* valueName, int& value, View view) {
  if (!ValueExistEx(HKEY_LOCAL_MACHINE, Text(keyPath), Text(valueName), view)) return false;
  try {
    Registry::LoadIntEx(HKEY_LOCAL_MACHINE, keyPath, valueName, value, Capacity(view));
    return true;
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to read " << ValueText(HKEY_LOCAL_MACHINE, Text(keyPath), Text(valueName))
                      << L" : " << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

bool RegistryWrapper::LoadStringW(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                                  std::wstring& value) {
  if (!ValueExist(root, keyPath, valueName)) return false;
  try {
    Registry::LoadStringW(root, keyPath, valueName, value);
    return true;
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to read " << ValueText(root, keyPath, valueName) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

// The existence check must use the same view as the read, or a value present in one view only
// would be missed or reported as a failure.
bool RegistryWrapper::LoadStringEx(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                                   std::wstring& value, View view) {
  if (!ValueExistEx(root, keyPath, valueName, view)) return false;
  try {
    Registry::LoadStringEx(root, keyPath, valueName, value, Capacity(view));
    return true;
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to read " << ValueText(root, keyPath, valueName) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

// Used in two steps: a call with a null buffer learns the size, a second one with a buffer of
// exactly that size fetches the bytes. This goes to the API directly, so errors arrive as codes
// and not as exceptions.
bool RegistryWrapper::LoadBinaryEx(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, BYTE* buffer,
                                   DWORD& size, View view) {
  if (!ValueExistEx(root, Text(keyPath), Text(valueName), view)) return false;
  const std::wstring path = ValueText(root, Text(keyPath), Text(valueName));
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(root, keyPath, 0, KEY_READ | ViewFlag(view), &key);
  if (result != ERROR_SUCCESS) {
    LOG_UTIL(Warning) << L"Failed to read " << path << L" : "
                      << WinCommon::ErrorCodeToTextW(static_cast<DWORD>(result), kEnglish);
    return false;
  }
  DWORD stored = 0;
  // With null type and data pointers the query delivers the size alone.
  result = RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, &stored);
  // A buffer that is too large is refused like one that is too small: for 9 stored bytes a `size`
  // of 4 or 16 is a mismatch. The caller's `size` is left as it was.
  if (result == ERROR_SUCCESS && buffer && size != stored) {
    RegCloseKey(key);
    LOG_UTIL(Warning) << L"Failed to read " << path << L" : " << L"size mismatch";
    return false;
  }
  // If the value has grown since the size query, this call fails and the failure is logged below.
  if (result == ERROR_SUCCESS && buffer)
    result = RegQueryValueExW(key, valueName, nullptr, nullptr, buffer, &size);
  // Closed before the result is looked at, so success and failure share the one close.
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    LOG_UTIL(Warning) << L"Failed to read " << path << L" : "
                      << WinCommon::ErrorCodeToTextW(static_cast<DWORD>(result), kEnglish);
    return false;
  }
  if (!buffer) size = stored;
  return true;
}

// Assigns `bytes` only after both steps have succeeded, so a failure leaves the caller's text
// alone. If the size changes between the steps, the second one reports a mismatch.
bool RegistryWrapper::LoadBinary(HKEY root, const wchar_t* keyPath, const wchar_t* valueName,
                                 std::string& bytes, View view) {
  DWORD size = 0;
  if (!LoadBinaryEx(root, keyPath, valueName, nullptr, size, view)) return false;
  std::vector<BYTE> buffer(size);
  // An empty value skips the second step: data() of an empty vector may be null, which would only
  // ask for the size again.
  if (size && !LoadBinaryEx(root, keyPath, valueName, buffer.data(), size, view)) return false;
  bytes.assign(reinterpret_cast<const char*>(buffer.data()), size);
  return true;
}

// Creates the key when it is missing and replaces an earlier value. A null pointer with a count of
// 0 stores an empty value.
bool RegistryWrapper::SaveBinaryEx(const wchar_t* keyPath, const BYTE* bytes, DWORD count, View view) {
  const std::wstring path = ValueText(HKEY_LOCAL_MACHINE, Text(keyPath), kCommonData);
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_WRITE | ViewFlag(view), nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    // The result of the write is kept across the close, so creation and write share one error
    // branch.
    result = RegSetValueExW(key, kCommonData, 0, REG_BINARY, bytes, count);
    RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS) {
    LOG_UTIL(Warning) << L"Failed to write " << path << L" : "
                      << WinCommon::ErrorCodeToTextW(static_cast<DWORD>(result), kEnglish);
    return false;
  }
  return true;
}

bool RegistryWrapper::SaveIntEx(const wchar_t* keyPath, const wchar_t* valueName, int value, View view) {
  try {
    Registry::SaveIntEx(HKEY_LOCAL_MACHINE, keyPath, valueName, value, Capacity(view));
    return true;
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to write " << ValueText(HKEY_LOCAL_MACHINE, Text(keyPath), Text(valueName))
                      << L" : " << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

// Takes no view, unlike SaveIntEx; a reader has to use the view in which this call writes.
bool RegistryWrapper::SaveULong(const std::wstring& keyPath, const std::wstring& valueName,
                                unsigned long long value) {
  try {
    Registry::SaveULong(HKEY_LOCAL_MACHINE, keyPath, valueName, value);
    return true;
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to write " << ValueText(HKEY_LOCAL_MACHINE, keyPath, valueName) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

bool RegistryWrapper::SaveString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                                 const std::wstring& value) {
  try {
    Registry::SaveString(root, keyPath, valueName, value);
    return true;
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to save " << ValueText(root, keyPath, valueName) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

bool RegistryWrapper::DeleteSection(HKEY root, const std::wstring& keyPath) {
  try {
    Registry::DeleteSection(root, keyPath);
    return true;
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to delete " << KeyText(root, keyPath) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

// Nothing is checked beforehand, so a missing value counts as a failure here and leaves a warning,
// unlike in the loading functions.
bool RegistryWrapper::DeleteKey(HKEY root, const wchar_t* keyPath, const wchar_t* valueName) {
  try {
    Registry::DeleteKey(root, keyPath, valueName);
    return true;
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to delete " << ValueText(root, Text(keyPath), Text(valueName)) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return false;
  }
}

// The result is a pointer that is empty after a failure, a missing key included, so callers must
// test it before looking at the names.
Registry::NameList RegistryWrapper::EnumerateSubvaluesEx(const std::wstring& keyPath, View view) {
  try {
    return Registry::EnumerateSubvaluesEx(HKEY_LOCAL_MACHINE, keyPath, Capacity(view));
  } catch (const WinCommon::Exception& e) {
    LOG_UTIL(Warning) << L"Failed to enumerate " << KeyText(HKEY_LOCAL_MACHINE, keyPath) << L" : "
                      << WinCommon::GetExceptionMessage(e);
    return {};
  }
}

std::wstring RegistryWrapper::GetRootKeyName(HKEY root) {
  if (root == HKEY_CURRENT_USER) return L"HKCU";
  if (root == HKEY_LOCAL_MACHINE) return L"HKLM";
  if (root == HKEY_CLASSES_ROOT) return L"HKCR";
  // Takes the low 32 bits as a signed number and widens them: HKEY_USERS, 0x80000003, becomes
  // 0xFFFFFFFF80000003 and prints as 18446744071562067971, while an opened key with the handle
  // 0x104 prints as 260.
  const auto low = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(root));
  return std::to_wstring(
      static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(low))));
}
