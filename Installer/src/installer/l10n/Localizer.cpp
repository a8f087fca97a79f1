#include "l10n/Localizer.h"

#include "l10n/Exceptions.h"
#include "l10n/LocalizerState.h"
#include "l10n/Translated.h"
#include "log/Log.h"

namespace GuiFramework::GetTextLocalization {

using _Details::_Localizer;

void Localizer::Load(std::shared_ptr<IStorage> storage) {
  _Localizer::Instance()->Load(std::move(storage));
}

bool Localizer::IsLoaded() const {
  return _Localizer::Instance()->IsLoaded();
}

std::vector<std::shared_ptr<ILocale>> Localizer::GetLocales() const {
  return _Localizer::Instance()->GetLocales();
}

void Localizer::SetLocaleId(std::uint32_t id) {
  _Localizer::Instance()->SetLocaleId(id);
}

std::uint32_t Localizer::GetCurrentLocaleId() const {
  return _Localizer::Instance()->GetCurrentLocale()->GetId();
}

std::shared_ptr<ILocale> Localizer::GetCurrentLocale() const {
  return _Localizer::Instance()->GetCurrentLocale();
}

boost::signals2::connection Localizer::ConnectLocaleChanged(
    std::function<void(std::shared_ptr<ILocale>)> subscriber) {
  return _Localizer::Instance()->LocaleChanged.connect(std::move(subscriber));
}

const wchar_t* Localizer::Translate(const wchar_t* id, const wchar_t* context, int count) const {
  return _Localizer::Instance()->Translate(id, context, count);
}

const wchar_t* Localizer::Translate(const wchar_t* id, const wchar_t* context) const {
  return _Localizer::Instance()->Translate(id, context, std::nullopt);
}

const wchar_t* Localizer::Translate(const wchar_t* id, int count) const {
  return _Localizer::Instance()->Translate(id, nullptr, count);
}

const wchar_t* Localizer::Translate(const wchar_t* id) const {
  return _Localizer::Instance()->Translate(id, nullptr, std::nullopt);
}

std::wstring GetCurrentLanguage() {
  try {
    return _Localizer::Instance()->GetCurrentLocale()->GetLangId();
  } catch (const BadDataException&) {
    return L"en";
  }
}

}  // namespace GuiFramework::GetTextLocalization

const wchar_t* __getttext_translate(const wchar_t* id) {
  if (!id || !*id) return nullptr;
  const wchar_t* result = GuiFramework::GetTextLocalization::_Details::_Localizer::Instance()->Translate(
      id, nullptr, std::nullopt);
  if (result == id) {
    LOG_INST(Debug) << L"tr failed: " << Log::Excerpt(id);
  }
  return result && *result ? result : id;
}

std::wstring Translated(const wchar_t* id) {
  const wchar_t* text = __getttext_translate(id);
  return text ? text : L"";
}
