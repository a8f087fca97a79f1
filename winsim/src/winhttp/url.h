// URLs that WinHTTP's proxy lookups accept.
#pragma once

#include <string>

#include <winsim/types.h>

namespace winsim::winhttp {

// ERROR_SUCCESS and the host for an http or https URL with a scheme;
// ERROR_WINHTTP_UNRECOGNIZED_SCHEME for another scheme,
// ERROR_WINHTTP_INVALID_URL for text that is no URL.
DWORD HostOfHttpUrl(const std::string& url, std::string& host);

}  // namespace winsim::winhttp
