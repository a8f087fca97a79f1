// Case of the ASCII names that markup and style sheets compare without case.
#pragma once

#include <string>
#include <string_view>

namespace html {

// `text` with its ASCII capitals made small; other bytes stay as they are.
std::string LowerAscii(std::string_view text);
// Whether the two are equal when their ASCII capitals are made small.
bool EqualAsciiNoCase(std::string_view a, std::string_view b);

}  // namespace html
