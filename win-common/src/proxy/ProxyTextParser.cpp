#include "proxy/ProxyTextParser.h"

#include <limits>

namespace WinCommon {
namespace {

std::int32_t ReadPort(const std::wstring& text) {
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9'; ++digits) {
    value = value * 10 + (text[digits] - L'0');
    if (value > std::numeric_limits<std::int32_t>::max()) return -1;
  }
  return digits == 0 ? -1 : static_cast<std::int32_t>(value);
}

ProxyEntry ToEntry(std::wstring proxy) {
  if (const auto prefix = proxy.find(L"://"); prefix != std::wstring::npos) proxy.erase(0, prefix + 3);
  const auto colon = proxy.find(L':');
  if (colon == std::wstring::npos) return {proxy, -1};
  return {proxy.substr(0, colon), ReadPort(proxy.substr(colon + 1))};
}

}  // namespace

std::wstring GetUrlScheme(const std::wstring& url) {
  const auto end = url.find(L"://");
  return end == std::wstring::npos ? L"http" : url.substr(0, end);
}

void AppendProxiesForScheme(const std::wstring& proxyText, const std::wstring& scheme, ProxyList& list) {
  std::size_t start = 0;
  while (start <= proxyText.size()) {
    const auto end = proxyText.find_first_of(L"; \t\r\n", start);
    const std::wstring piece =
        proxyText.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    start = end == std::wstring::npos ? proxyText.size() + 1 : end + 1;
    if (piece.empty()) continue;

    std::wstring pieceScheme = scheme;
    std::wstring proxy = piece;
    if (const auto equals = piece.find(L'='); equals != std::wstring::npos) {
      pieceScheme = piece.substr(0, equals);
      proxy = piece.substr(equals + 1);
    }
    if (pieceScheme == scheme && !proxy.empty()) list.push_back(ToEntry(proxy));
  }
}

}  // namespace WinCommon
