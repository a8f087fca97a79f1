// The proxies that the current user's Windows internet settings prescribe for
// a URL: from automatic detection (WPAD), the configuration script and the
// fixed proxy list, in that order. One object answers one question on one
// thread; it keeps its WinHTTP session between automatic lookups.
#pragma once

#include <optional>
#include <string>

#include "proxy/ProxyList.h"
#include "proxy/WinHttpHandle.h"

namespace WinCommon {

class InternetSettings {
 public:
  // Appends the proxies of every source the user has set up. Throws
  // WinException when the user's configuration cannot be read; failures of
  // the automatic sources leave their entries out. The fixed list is not
  // used for hosts in the user's proxy exceptions.
  void GetProxyListForURL(const std::wstring& url, ProxyList& list);

  // One WinHTTP proxy lookup by automatic detection and/or a script URL;
  // throws WinException when the session cannot be opened or the lookup fails.
  void ResolveAutoProxyForURL(const std::wstring& url, bool autoDetect,
                              const std::optional<std::wstring>& scriptUrl, ProxyList& list);

 private:
  void _OpenSession();

  WinHttpHandle session_;
};

}  // namespace WinCommon
