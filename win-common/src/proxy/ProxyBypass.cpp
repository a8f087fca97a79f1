#include "proxy/ProxyBypass.h"

#include <winsim/text.h>

#include "proxy/ProxyTextParser.h"

namespace WinCommon {
namespace {

// The host and port text of a URL ("" when it names no port).
void SplitAuthority(const std::wstring& url, std::wstring& host, std::wstring& port) {
  const auto schemeEnd = url.find(L"://");
  const std::size_t start = schemeEnd == std::wstring::npos ? 0 : schemeEnd + 3;
  std::wstring authority = url.substr(start, url.find_first_of(L"/?#", start) - start);
  if (const auto at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);
  const auto close = authority.rfind(L']');
  const auto colon = authority.rfind(L':');
  if (colon != std::wstring::npos && (close == std::wstring::npos || colon > close)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  } else {
    host = authority;
    port.clear();
  }
}

std::wstring DefaultPort(const std::wstring& scheme) {
  if (scheme == L"https") return L"443";
  if (scheme == L"ftp") return L"21";
  return L"80";
}

// Wildcard match where "*" stands for any run of characters.
bool Matches(const std::wstring& text, const std::wstring& pattern) {
  std::size_t t = 0, p = 0, star = std::wstring::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

bool EntryMatches(std::wstring entry, const std::wstring& scheme, const std::wstring& host,
                  const std::wstring& port) {
  if (entry == L"<local>") return !host.empty() && host.find(L'.') == std::wstring::npos;
  if (const auto prefix = entry.find(L"://"); prefix != std::wstring::npos) {
    if (entry.substr(0, prefix) != scheme) return false;
    entry.erase(0, prefix + 3);
  }
  const auto close = entry.rfind(L']');
  const auto colon = entry.rfind(L':');
  if (colon != std::wstring::npos && (close == std::wstring::npos || colon > close)) {
    if (entry.substr(colon + 1) != (port.empty() ? DefaultPort(scheme) : port)) return false;
    entry.erase(colon);
  }
  return !entry.empty() && Matches(host, entry);
}

}  // namespace

bool IsProxyBypassed(const std::wstring& url, const std::wstring& bypassList) {
  const std::wstring scheme = winsim::ToLower(GetUrlScheme(url));
  std::wstring host, port;
  SplitAuthority(url, host, port);
  host = winsim::ToLower(host);
  std::size_t start = 0;
  while (start < bypassList.size()) {
    const auto end = bypassList.find_first_of(L"; \t\r\n", start);
    const std::wstring entry =
        bypassList.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    start = end == std::wstring::npos ? bypassList.size() : end + 1;
    if (!entry.empty() && EntryMatches(winsim::ToLower(entry), scheme, host, port)) return true;
  }
  return false;
}

}  // namespace WinCommon
