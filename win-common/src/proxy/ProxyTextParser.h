// Reading WinHTTP proxy texts ("http=p1:80;https=p2:443", "p3:3128").
#pragma once

#include <string>

#include "proxy/ProxyList.h"

namespace WinCommon {

// The scheme of a URL: the text before its first "://", "http" when it has none.
std::wstring GetUrlScheme(const std::wstring& url);

// Appends the entries of `proxyText` that apply to `scheme`. Pieces are
// separated by ";", blanks, tabs and line breaks; "scheme=proxy" applies to
// that scheme only (compared exactly), a bare proxy to every scheme. A
// leading "scheme://" of the proxy is dropped; the host is the text before
// the first ":", the port the leading digits after it (-1 when there are
// none or they overflow). Empty pieces name no proxy and are skipped; a
// proxy without ":" is a host without a port.
void AppendProxiesForScheme(const std::wstring& proxyText, const std::wstring& scheme, ProxyList& list);

}  // namespace WinCommon
