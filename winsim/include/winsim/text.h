// Conversions between the product's wide text, UTF-8 and UTF-16LE bytes.
//
// Wide text is UTF-32 on Linux. Invalid input never throws: invalid UTF-8
// sequences and lone surrogates become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace winsim {

std::string ToUtf8(std::wstring_view wide);
std::wstring FromUtf8(std::string_view utf8);

// UTF-16 code units of wide text, and back.
std::u16string ToUtf16(std::wstring_view wide);
std::wstring FromUtf16(std::u16string_view utf16);

// UTF-16LE bytes, as Windows stores wide text in files, registry values and
// digests (no byte-order mark, no terminator).
std::string ToUtf16Le(std::wstring_view wide);
std::wstring FromUtf16Le(std::string_view bytes);
// The number of wide characters FromUtf16Le makes of `bytes`.
size_t Utf16LeChars(std::string_view bytes);

// Windows' case-insensitive comparison of names (registry keys, file names):
// simple upper-case folding per character.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
int CompareNoCase(std::wstring_view a, std::wstring_view b);
std::wstring ToUpper(std::wstring_view text);
std::wstring ToLower(std::wstring_view text);

}  // namespace winsim
