// The interface language of the run, which a page may switch.
#pragma once

#include <string>

namespace TrelisInstaller {

class ILanguageChoice {
 public:
  virtual ~ILanguageChoice() = default;
  // Switches the language, remembers it for later runs and tells analytics.
  virtual void SetLanguage(unsigned localeId) = 0;
  // The current language's id ("en" without a localizer).
  virtual std::wstring GetLanguage() = 0;
};

}  // namespace TrelisInstaller
