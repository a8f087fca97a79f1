// Proxy texts are entries separated by ";" or blanks: "host:port" for every
// scheme or "scheme=host:port" for one. Bypass lists are patterns separated
// by ";" or blanks, "*" matching any run of characters, and "<local>" for
// names without a dot.
#include "proxy.h"

#include <cwctype>
#include <vector>

#include <winsim/memory.h>
#include <winsim/text.h>
#include <winsim/winhttp.h>

namespace winsim::wininet {
namespace {

std::vector<std::wstring> Entries(const std::wstring& text) {
  std::vector<std::wstring> entries;
  std::wstring entry;
  for (const wchar_t c : text + L";") {
    if (c == L';' || std::iswspace(c)) {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  return entries;
}

std::wstring WithoutScheme(const std::wstring& text) {
  const auto at = text.find(L"://");
  return at == std::wstring::npos ? text : text.substr(at + 3);
}

// The first entry of a proxy text that applies to `scheme`.
std::wstring ChooseProxy(const std::wstring& text, const std::wstring& scheme) {
  for (const auto& entry : Entries(text)) {
    const auto equals = entry.find(L'=');
    if (equals == std::wstring::npos) return WithoutScheme(entry);
    if (EqualsNoCase(entry.substr(0, equals), scheme)) return WithoutScheme(entry.substr(equals + 1));
  }
  return {};
}

// Whether `text` matches `pattern` without regard to case. A mismatch goes
// back only to the last "*", which then takes one more character: at most
// the product of the two lengths, however many stars the pattern holds.
bool Wildcard(std::wstring_view pattern, std::wstring_view text) {
  std::size_t t = 0, p = 0, star = std::wstring_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && std::towlower(pattern[p]) == std::towlower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

bool Bypassed(const std::wstring& bypass, const std::wstring& host) {
  for (const auto& entry : Entries(bypass)) {
    if (EqualsNoCase(entry, L"<local>") ? host.find(L'.') == std::wstring::npos
                                        : Wildcard(WithoutScheme(entry), host))
      return true;
  }
  return false;
}

std::string Fixed(const std::wstring& proxy, const std::wstring& bypass, const std::wstring& scheme,
                  const std::wstring& host) {
  if (proxy.empty() || Bypassed(bypass, host)) return {};
  return ToUtf8(ChooseProxy(proxy, scheme));
}

// The first proxy of the configuration script's answer; empty when it
// answers none or cannot be run.
std::string FromScript(bool autoDetect, const wchar_t* scriptUrl, const std::wstring& url) {
  HINTERNET session = WinHttpOpen(L"WinINet", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  if (!session) return {};
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (scriptUrl) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl;
  }
  WINHTTP_PROXY_INFO info{};
  std::string proxy;
  if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy) {
      const auto entries = Entries(info.lpszProxy);
      if (!entries.empty()) proxy = ToUtf8(WithoutScheme(entries.front()));
    }
    GlobalFree(info.lpszProxy);
    GlobalFree(info.lpszProxyBypass);
  }
  WinHttpCloseHandle(session);
  return proxy;
}

}  // namespace

std::string ProxyFor(const Session& session, const std::wstring& scheme, const std::wstring& host,
                     const std::wstring& url) {
  if (session.accessType == INTERNET_OPEN_TYPE_PROXY)
    return Fixed(session.proxy, session.bypass, scheme, host);
  if (session.accessType != INTERNET_OPEN_TYPE_PRECONFIG) return {};
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  std::string proxy;
  if (config.fAutoDetect || (config.lpszAutoConfigUrl && *config.lpszAutoConfigUrl))
    proxy = FromScript(
        config.fAutoDetect != FALSE,
        config.lpszAutoConfigUrl && *config.lpszAutoConfigUrl ? config.lpszAutoConfigUrl : nullptr, url);
  if (proxy.empty() && config.lpszProxy)
    proxy = Fixed(config.lpszProxy, config.lpszProxyBypass ? config.lpszProxyBypass : L"", scheme, host);
  GlobalFree(config.lpszAutoConfigUrl);
  GlobalFree(config.lpszProxy);
  GlobalFree(config.lpszProxyBypass);
  return proxy;
}

}  // namespace winsim::wininet
