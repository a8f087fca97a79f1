// One entry of the language list (l10n\_l10n_config.xml).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "localization/ILocale.h"

namespace pugi {
class xml_node;
}

namespace GuiFramework::GetTextLocalization {

struct LocaleData {
  std::uint32_t Id = 0;
  std::wstring LangID;
  std::wstring LangName;
  std::wstring LangNameNative;
  std::wstring CountryID;
  std::wstring CountryName;
  std::wstring CountryNameNative;
  std::wstring Encoding;
};

class Locale : public ILocale {
 public:
  // Throws BadDataException ("Data is not initialized.") without a record.
  explicit Locale(std::unique_ptr<LocaleData> data);

  std::uint32_t GetId() const override;
  std::wstring GetLangId() const override;
  std::wstring GetLangName() const override;
  std::locale GetStdLocale() const override { return std::locale(); }
  int ConstantA() const override { return -1; }
  int ConstantB(int, int) const override { return -1; }
  bool ConstantFlag() const override { return false; }

  const LocaleData& Data() const { return *data_; }

 private:
  std::unique_ptr<LocaleData> data_;
};

// One "locale" element of the list; BadDataException (" is not initialized.")
// for an empty node or a missing required attribute.
std::shared_ptr<Locale> LoadFromXmlNode(const pugi::xml_node& node);

}  // namespace GuiFramework::GetTextLocalization
