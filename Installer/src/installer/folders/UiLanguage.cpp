#include "folders/UiLanguage.h"

#include <initializer_list>
#include <utility>

#include <winsim/registry.h>
#include <winsim/sysinfo.h>

#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {

UiLanguage GetUiLanguage() {
  std::wstring code;
  RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, GetProductRegistryKey(), L"locale", code);
  return LanguageOfLcid(code.empty() ? GetUserDefaultLCID() : LanguageCodeToLcid(code));
}

UiLanguage LanguageOfLcid(LCID lcid) {
  struct Group {
    UiLanguage language;
    std::initializer_list<LCID> lcids;
  };
  // French lacks 0x200C and 0x3C0C; Spanish is tested below.
  static const Group kGroups[] = {
      {French,
       {0x040C, 0x0462, 0x080C, 0x0C0C, 0x100C, 0x140C, 0x180C, 0x1C0C, 0x240C, 0x280C, 0x2C0C, 0x300C,
        0x340C, 0x380C}},
      {German, {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}},
      {Portuguese, {0x0416, 0x0816}},
      {Italian, {0x0410, 0x0810}},
      {Russian, {0x0419, 0x0819}},
      {Japanese, {0x0411}},
  };
  for (const Group& group : kGroups)
    for (const LCID member : group.lcids)
      if (member == lcid) return group.language;
  // Spanish: 0x040A and its nineteen regional forms, 0x0400 apart.
  if (lcid >= 0x040A && lcid <= 0x500A && (lcid - 0x040A) % 0x0400 == 0) return Spanish;
  return English;
}

LCID LanguageCodeToLcid(const std::wstring& code) {
  static const std::pair<const wchar_t*, LCID> kCodes[] = {
      {L"de", 0x0407}, {L"fr", 0x040C}, {L"es", 0x0C0A}, {L"pt", 0x0816},
      {L"it", 0x0410}, {L"ru", 0x0419}, {L"ja", 0x0411},
  };
  for (const auto& [name, lcid] : kCodes)
    if (code == name) return lcid;
  return 0x0409;
}

std::wstring LanguageToCode(int language) {
  static const wchar_t* const kCodes[] = {L"en", L"fr", L"de", L"es", L"pt", L"it", L"ru", L"jp"};
  return language >= 0 && language < 8 ? kCodes[language] : L"en";
}

}  // namespace TrelisInstaller
