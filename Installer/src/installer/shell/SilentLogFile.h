// The file that "/log" names: one text, written whole, no line end and no
// byte-order mark; ASCII comes out byte for byte, other characters as UTF-8.
#pragma once

#include <string>

namespace TrelisInstaller {

// Nothing without a value of "/log"; a file that cannot be written gives a
// Warning and nothing else.
void WriteSilentLogFile(const std::wstring& text);

}  // namespace TrelisInstaller
