// The user's proxy exceptions (the bypass list of the Internet settings):
// hosts that are reached without the fixed proxy.
#pragma once

#include <string>

namespace WinCommon {

// True when `url` matches an entry of `bypassList`. Entries are separated by
// ";", blanks, tabs and line breaks. "<local>" matches host names without a
// dot; any other entry is a host pattern in which "*" stands for any text,
// compared without regard to case, optionally with a leading "scheme://"
// (then only URLs of that scheme match) and a trailing ":port" (then only
// that port, the scheme's default port when the URL names none).
bool IsProxyBypassed(const std::wstring& url, const std::wstring& bypassList);

}  // namespace WinCommon
