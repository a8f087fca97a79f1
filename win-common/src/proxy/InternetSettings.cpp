#include "proxy/InternetSettings.h"

#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/memory.h>

#include "errors/Exception.h"
#include "proxy/ProxyBypass.h"
#include "proxy/ProxyTextParser.h"

namespace WinCommon {
namespace {

constexpr int kResolveTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 5000;
constexpr int kReceiveTimeoutMs = 5000;

// Frees the texts that WinHTTP handed out.
class GlobalTexts {
 public:
  explicit GlobalTexts(std::vector<LPWSTR*> texts) : texts_(std::move(texts)) {}
  ~GlobalTexts() {
    for (LPWSTR* text : texts_) GlobalFree(*text);
  }
  GlobalTexts(const GlobalTexts&) = delete;
  GlobalTexts& operator=(const GlobalTexts&) = delete;

 private:
  std::vector<LPWSTR*> texts_;
};

}  // namespace

void InternetSettings::GetProxyListForURL(const std::wstring& url, ProxyList& list) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) WINCOMMON_THROW_WIN_ERROR(GetLastError());
  const GlobalTexts texts({&config.lpszAutoConfigUrl, &config.lpszProxy, &config.lpszProxyBypass});

  if (config.fAutoDetect) {
    try {
      ResolveAutoProxyForURL(url, true, std::nullopt, list);
    } catch (const WinException&) {
    }
  }
  if (config.lpszAutoConfigUrl && *config.lpszAutoConfigUrl) {
    try {
      ResolveAutoProxyForURL(url, false, std::wstring(config.lpszAutoConfigUrl), list);
    } catch (const WinException&) {
    }
  }
  if (config.lpszProxy && *config.lpszProxy &&
      !(config.lpszProxyBypass && IsProxyBypassed(url, config.lpszProxyBypass)))
    AppendProxiesForScheme(config.lpszProxy, GetUrlScheme(url), list);
}

void InternetSettings::ResolveAutoProxyForURL(const std::wstring& url, bool autoDetect,
                                              const std::optional<std::wstring>& scriptUrl, ProxyList& list) {
  if (!session_) _OpenSession();

  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (scriptUrl) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl->c_str();
  }
  options.fAutoLogonIfChallenged = FALSE;

  WINHTTP_PROXY_INFO info{};
  BOOL found = WinHttpGetProxyForUrl(session_.Get(), url.c_str(), &options, &info);
  if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    found = WinHttpGetProxyForUrl(session_.Get(), url.c_str(), &options, &info);
  }
  if (!found) {
    const DWORD error = GetLastError();
    // A session that timed out or found no detection script is not used again.
    if (error == ERROR_WINHTTP_TIMEOUT || error == ERROR_WINHTTP_AUTODETECTION_FAILED) session_.Close();
    WINCOMMON_THROW_WIN_ERROR(error);
  }
  const GlobalTexts texts({&info.lpszProxy, &info.lpszProxyBypass});
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy)
    AppendProxiesForScheme(info.lpszProxy, GetUrlScheme(url), list);
}

void InternetSettings::_OpenSession() {
  session_.Reset(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session_) WINCOMMON_THROW_WIN_ERROR(GetLastError());
  if (!WinHttpSetTimeouts(session_.Get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                          kReceiveTimeoutMs)) {
    const DWORD error = GetLastError();
    session_.Close();
    WINCOMMON_THROW_WIN_ERROR(error);
  }
}

}  // namespace WinCommon
