// Turns the answer of FindProxyForURL ("PROXY a:8080; PROXY b:3128; DIRECT")
// into WinHTTP's proxy list ("a:8080;b:3128").
#pragma once

#include <string>

namespace winsim::winhttp {

// The proxies named before the first DIRECT, joined with ";". Empty when the
// answer starts with DIRECT or names no proxy WinHTTP can use (SOCKS and
// other kinds are skipped): the request then goes without a proxy.
std::string ProxyListFromPacAnswer(const std::string& answer);

}  // namespace winsim::winhttp
