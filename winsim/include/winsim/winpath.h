// Arithmetic on Windows path texts ("C:\a\b.txt").
//
// Both "\" and "/" separate. std::filesystem::path must not be used on
// Windows texts on Linux: it does not treat "\" as a separator.
#pragma once

#include <string>
#include <string_view>

namespace winsim::winpath {

bool IsSeparator(wchar_t c);
// "C:" drive letter prefix, upper-cased, or 0.
wchar_t DriveLetter(std::wstring_view path);
bool IsAbsolute(std::wstring_view path);
// Everything before the last separator; the root ("C:\") for a top entry.
std::wstring Parent(std::wstring_view path);
std::wstring FileName(std::wstring_view path);
std::wstring Stem(std::wstring_view path);
// With its dot (".exe"), or empty.
std::wstring Extension(std::wstring_view path);
// Joins with exactly one backslash between the parts.
std::wstring Join(std::wstring_view base, std::wstring_view name);
// Separators as "\", no repeated separators, no trailing separator except on a root.
std::wstring Normalize(std::wstring_view path);
bool Equal(std::wstring_view a, std::wstring_view b);
// True when `path` is `folder` or lies below it.
bool IsWithin(std::wstring_view path, std::wstring_view folder);

}  // namespace winsim::winpath
