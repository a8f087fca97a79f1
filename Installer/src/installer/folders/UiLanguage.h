// The language of the installer's pages: the user's choice stored under the
// product key (HKCU "locale", a two-letter code) or else the user's default
// locale, as one of eight interface languages.
#pragma once

#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

enum UiLanguage : int {
  English = 0,
  French = 1,
  German = 2,
  Spanish = 3,
  Portuguese = 4,
  Italian = 5,
  Russian = 6,
  Japanese = 7,
};

// Never fails: English when nothing else applies.
UiLanguage GetUiLanguage();
// The interface language of a Windows language identifier.
UiLanguage LanguageOfLcid(LCID lcid);
// "de", "fr", "es", "pt", "it", "ru", "ja" (exact case); else 0x0409.
LCID LanguageCodeToLcid(const std::wstring& code);
// "en", "fr", "de", "es", "pt", "it", "ru", "jp"; "en" for other numbers.
std::wstring LanguageToCode(int language);

}  // namespace TrelisInstaller
