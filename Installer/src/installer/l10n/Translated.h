// Translations handed out as strings the caller owns.
#pragma once

#include <string>

// The current language's translation of `id`, else `id`; empty for a null or
// empty id.
std::wstring Translated(const wchar_t* id);
