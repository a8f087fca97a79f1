// The user's text for a result code that the installer's flows meet: libcurl
// codes of the HTTP client, the downloader's own codes, HTTP status codes and
// the Windows Installer custom codes, translated into the current language.
#pragma once

#include <cstdint>
#include <string>

namespace TrelisInstaller {

// The text of the code; empty for a code without one (the caller then shows
// its own message) and when composing fails (a translated format that does
// not take exactly one number, for one). The texts of 105 and 16203 keep the
// placeholder "%1%" for the disk, which the caller formats. Never throws.
std::wstring GetErrorMessage(std::uint64_t code) noexcept;

// Fills `text` and answers whether a non-empty text was produced; may throw
// when a translated format is bad.
bool GetErrorMessageText(std::uint64_t code, std::wstring& text);

}  // namespace TrelisInstaller
