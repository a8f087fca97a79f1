#include "l10n/Locale.h"

#include <pugixml.hpp>

#include <winsim/text.h>

#include "l10n/Exceptions.h"
#include "log/Log.h"

namespace GuiFramework::GetTextLocalization {

namespace {

const char kNotInitialized[] = "Data is not initialized.";

std::wstring Required(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) throw BadDataException(" is not initialized.");
  return winsim::FromUtf8(attribute.value());
}

}  // namespace

Locale::Locale(std::unique_ptr<LocaleData> data) : data_(std::move(data)) {
  if (!data_) throw BadDataException(kNotInitialized);
}

std::uint32_t Locale::GetId() const {
  return data_->Id;
}

std::wstring Locale::GetLangId() const {
  return data_->LangID;
}

std::wstring Locale::GetLangName() const {
  return data_->LangName;
}

std::shared_ptr<Locale> LoadFromXmlNode(const pugi::xml_node& node) {
  if (!node) throw BadDataException(" is not initialized.");
  auto data = std::make_unique<LocaleData>();
  const pugi::xml_attribute id = node.attribute("Id");
  if (!id) throw BadDataException(" is not initialized.");
  data->Id = id.as_uint(0);
  data->LangID = Required(node, "LangID");
  data->LangName = Required(node, "LangName");
  data->Encoding = Required(node, "Encoding");
  data->CountryID = Required(node, "CountryID");
  data->CountryName = Required(node, "CountryName");
  data->LangNameNative = winsim::FromUtf8(node.attribute("LangNameNative").value());
  data->CountryNameNative = winsim::FromUtf8(node.attribute("CountryNameNative").value());
  LOG_UIEG(Trace) << L"Id: " << data->Id << L"LangID: " << data->LangID << L"LangName: " << data->LangName
                  << L"LangNameNative: " << data->LangNameNative << L"CountryID: " << data->CountryID
                  << L"CountryName: " << data->CountryName << L"CountryNameNative: "
                  << data->CountryNameNative << L"Encoding: " << data->Encoding;
  return std::make_shared<Locale>(std::move(data));
}

}  // namespace GuiFramework::GetTextLocalization
