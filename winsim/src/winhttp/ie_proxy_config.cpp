// WinHttpGetIEProxyConfigForCurrentUser: the proxy settings of the user's
// Internet Settings key.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/memory.h>
#include <winsim/registry.h>
#include <winsim/winhttp.h>

#include "global_text.h"

namespace {

constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kConnections[] = L"Connections";
constexpr wchar_t kDefaultConnectionSettings[] = L"DefaultConnectionSettings";
// Offset and bit of the flags in DefaultConnectionSettings (version, counter, flags, ...).
constexpr std::size_t kConnectionFlagsOffset = 8;
constexpr BYTE kFlagAutoDetect = 0x08;

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_) RegCloseKey(handle_);
  }
  // ERROR_SUCCESS, or the failure of opening (ERROR_FILE_NOT_FOUND when absent).
  LSTATUS Open(HKEY parent, LPCWSTR name) { return RegOpenKeyExW(parent, name, 0, KEY_READ, &handle_); }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

// A value's data when it exists with `type`; a missing value or one of
// another type gives nothing. Other failures are returned in `status`.
std::optional<std::vector<BYTE>> ReadValue(HKEY key, LPCWSTR name, DWORD type, LSTATUS& status) {
  DWORD actualType = 0;
  DWORD size = 0;
  status = RegQueryValueExW(key, name, nullptr, &actualType, nullptr, &size);
  std::vector<BYTE> data;
  while (status == ERROR_SUCCESS) {
    data.resize(size);
    status = RegQueryValueExW(key, name, nullptr, &actualType, data.data(), &size);
    if (status != ERROR_MORE_DATA) break;
  }
  if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  if (status != ERROR_SUCCESS || data.empty() || actualType != type) return std::nullopt;
  data.resize(size);
  return data;
}

std::wstring TextOf(const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  const auto end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  return text;
}

struct Settings {
  bool autoDetect = false;
  std::wstring autoConfigUrl, proxy, bypass;
};

LSTATUS ReadSettings(Settings& settings) {
  Key key;
  LSTATUS status = key.Open(HKEY_CURRENT_USER, kInternetSettings);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;

  const auto enable = ReadValue(key.get(), L"ProxyEnable", REG_DWORD, status);
  if (status != ERROR_SUCCESS) return status;
  const bool proxyEnabled = enable && enable->size() >= sizeof(DWORD) &&
                            (enable->at(0) | enable->at(1) | enable->at(2) | enable->at(3)) != 0;
  if (proxyEnabled) {
    if (const auto server = ReadValue(key.get(), L"ProxyServer", REG_SZ, status))
      settings.proxy = TextOf(*server);
    if (status != ERROR_SUCCESS) return status;
    if (const auto bypass = ReadValue(key.get(), L"ProxyOverride", REG_SZ, status))
      settings.bypass = TextOf(*bypass);
    if (status != ERROR_SUCCESS) return status;
  }
  if (const auto url = ReadValue(key.get(), L"AutoConfigURL", REG_SZ, status))
    settings.autoConfigUrl = TextOf(*url);
  if (status != ERROR_SUCCESS) return status;

  Key connections;
  status = connections.Open(key.get(), kConnections);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  const auto blob = ReadValue(connections.get(), kDefaultConnectionSettings, REG_BINARY, status);
  if (blob && blob->size() > kConnectionFlagsOffset)
    settings.autoDetect = (blob->at(kConnectionFlagsOffset) & kFlagAutoDetect) != 0;
  return status;
}

// A GlobalAlloc'd copy, or null for an empty text; false when out of memory.
bool Hand(const std::wstring& text, LPWSTR& out) {
  out = nullptr;
  if (text.empty()) return true;
  out = winsim::winhttp::GlobalText(text);
  return out != nullptr;
}

}  // namespace

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  if (!config) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Settings settings;
  if (const LSTATUS status = ReadSettings(settings); status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE;
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG result{};
  result.fAutoDetect = settings.autoDetect ? TRUE : FALSE;
  if (!Hand(settings.autoConfigUrl, result.lpszAutoConfigUrl) || !Hand(settings.proxy, result.lpszProxy) ||
      !Hand(settings.bypass, result.lpszProxyBypass)) {
    GlobalFree(result.lpszAutoConfigUrl);
    GlobalFree(result.lpszProxy);
    GlobalFree(result.lpszProxyBypass);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *config = result;
  return TRUE;
}
