// The scheme of a URL, where the client's trust depends on it.
#pragma once

#include <string>

namespace http {

// True for a URL of the https scheme (the scheme compared without regard to case).
bool IsHttps(const std::string& url);

}  // namespace http
