// Writing and reading text values in the registry tests.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <winsim/errors.h>
#include <winsim/registry.h>

namespace registry_tests {

inline LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The value's text through `key`; "<missing>" when it cannot be read.
inline std::wstring GetString(HKEY key, const wchar_t* name) {
  DWORD size = 0, type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return L"<missing>";
  std::wstring text(size / sizeof(wchar_t), L'\0');
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size),
            ERROR_SUCCESS);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

}  // namespace registry_tests
