// Text that goes into a page's markup: whatever comes from outside (paths,
// server texts, disk names) is escaped, so that it shows as text and never
// as markup; the catalogue's own markup is inserted as it is.
#pragma once

#include <string>
#include <string_view>

namespace TrelisInstaller {

// "&", "<", ">", '"' and "'" as character references.
std::wstring EscapeMarkup(std::wstring_view text);

// A text with the placeholder "%1%" (the disk texts of the error messages)
// filled with the escaped `value`; the text itself is kept as it is. A text
// that is no valid one-argument format gives an empty text.
std::wstring FormatWithEscaped(const std::wstring& text, std::wstring_view value) noexcept;

}  // namespace TrelisInstaller
