// A SID in its string form for the security tests' comparisons.
#pragma once

#include <winsim/memory.h>
#include <winsim/security.h>

#include <string>

// "<error>" when the SID cannot be converted.
inline std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"<error>";
  std::wstring result(text);
  LocalFree(text);
  return result;
}
