// Whether the uninstall web page opens after a removal: the value names of
// the product's "Settings" key may carry "#<number>" marks, and the page
// opens only when no mark other than 1 is there.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace TrelisInstaller {

// The number of the mark in `valueName`: none without a "#"; else the decimal
// number at the start of the text after the first "#" (leading blanks and a
// sign allowed, reading stops at the first non-digit, 0 without a digit,
// clamped to the 32-bit range).
std::optional<int> MarkNumber(const std::wstring& valueName);

// True when the distinct marks of `valueNames` are none or only 1.
bool MarksAllowUninstallLink(const std::vector<std::wstring>& valueNames);

}  // namespace TrelisInstaller
