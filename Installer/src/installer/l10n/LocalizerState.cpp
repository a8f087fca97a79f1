/*
 * Holds the languages read from a storage, the current one and the catalogue its texts come from.
 * Load parses the language list and passes the default's id to SetLocaleId, which picks the
 * locale, has Catalogue find or build its texts, and publishes them before it raises
 * LocaleChanged. These steps share one recursive mutex, since Load already holds it when
 * SetLocaleId locks again. Translate takes no lock: it depends on the atomic pointer alone.
 */
#include "l10n/LocalizerState.h"

#include <clocale>
#include <exception>

#include <pugixml.hpp>

#include <winsim/text.h>

#include "l10n/Exceptions.h"
#include "l10n/MoCatalogue.h"
#include "log/Log.h"

namespace GuiFramework::GetTextLocalization::_Details {

namespace {

const char kNotInitialized[] = "Data is not initialized.";

// The catalogue of `langId` in the storage; null when the storage has none.
std::unique_ptr<const MoCatalogue> ReadCatalogue(IStorage& storage, const std::wstring& langId) {
  const auto item = storage.Load(L"l10n\\" + langId + L".mo");
  if (!item || !item->GetData() || item->GetSize() == 0) return nullptr;
  return std::make_unique<const MoCatalogue>(
      std::string_view(static_cast<const char*>(item->GetData()), item->GetSize()));
}

}  // namespace

std::shared_ptr<_Localizer> _Localizer::Instance() {
  static const auto instance = std::make_shared<_Localizer>();
  return instance;
}

void _Localizer::Load(std::shared_ptr<IStorage> storage) {
  std::lock_guard lock(mutex_);
  LOG_INST(Debug) << "_Localizer Load";
  try {
    // Stored before the list is checked, so IsLoaded reports true even when the list turns out to
    // be bad.
    storage_ = std::move(storage);
    if (!storage_) throw BadDataException("storage is not initialized.");
    const auto item = storage_->Load(L"l10n\\_l10n_config.xml");
    if (!item || !item->GetData() || item->GetSize() == 0)
      throw BadDataException("localization context file content is not initialized.");
    pugi::xml_document document;
    if (!document.load_buffer(item->GetData(), item->GetSize(), pugi::parse_default, pugi::encoding_utf16_le))
      throw BadDataException("bad localization context file content.");
    std::optional<std::uint32_t> defaultId;
    for (const pugi::xml_node& node : document.document_element().children()) {
      LOG_UIEG(Trace) << "add locale";
      const auto locale = LoadFromXmlNode(node);
      // The set compares ids and keeps the first of two equal ones: of the ids 0, 1, 1 the second
      // 1 is dropped.
      locales_.insert(locale);
      if (!node.child("default")) continue;
      if (defaultId)
        throw BadDataException("bad localization context file content, several 'default' items.");
      LOG_UIEG(Trace) << "this locale is default";
      defaultId = locale->GetId();
    }
    if (!defaultId)
      throw BadDataException("bad localization context file content, 'default' item is not found.");
    SetLocaleId(*defaultId);
  } catch (const std::exception& e) {
    // A failure ends here as a log entry, and locales inserted before it stay listed.
    LOG_UIEG(Fatal) << e.what();
  } catch (...) {
    LOG_UIEG(Fatal) << "GuiFramework failed to load GetText based localization.";
  }
}

bool _Localizer::IsLoaded() const {
  std::lock_guard lock(mutex_);
  return storage_ != nullptr;
}

std::vector<std::shared_ptr<ILocale>> _Localizer::GetLocales() const {
  std::lock_guard lock(mutex_);
  return {locales_.begin(), locales_.end()};
}

std::shared_ptr<Locale> _Localizer::GetCurrentLocale() const {
  std::lock_guard lock(mutex_);
  if (!current_) throw BadDataException(kNotInitialized);
  return current_;
}

const MoCatalogue* _Localizer::Catalogue(const Locale& locale) {
  const auto key = std::make_pair(static_cast<const IStorage*>(storage_.get()), locale.GetLangId());
  if (const auto it = catalogues_.find(key); it != catalogues_.end()) return it->second.get();
  std::unique_ptr<const MoCatalogue> catalogue;
  try {
    catalogue = ReadCatalogue(*storage_, locale.GetLangId());
  } catch (const std::exception& e) {
    LOG_UIEG(Error) << L"damaged catalogue l10n\\" << locale.GetLangId() << L".mo: "
                    << winsim::FromUtf8(e.what());
  }
  // The key holds a bare pointer, so the storage is kept alive: its address cannot be reused by
  // another storage that would then match old entries.
  catalogueStorages_.insert(storage_);
  // A null result is cached as well, so a damaged catalogue is read and logged once per storage
  // and language.
  return (catalogues_[key] = std::move(catalogue)).get();
}

void _Localizer::SetLocaleId(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  LOG_UIEG(Trace) << "set new locale - " << id;
  if (!storage_) throw BadDataException(kNotInitialized);
  if (current_ && current_->GetId() == id) {
    LOG_UIEG(Trace) << "try set current locale to current locale";
    return;
  }
  const auto found =
      std::find_if(locales_.begin(), locales_.end(),
                   [id](const std::shared_ptr<Locale>& locale) { return locale->GetId() == id; });
  // An unknown id is logged and leaves the current locale and its catalogue as they were.
  if (found == locales_.end()) {
    LOG_UIEG(Error) << "locale id" << id << "not found";
    return;
  }
  current_ = *found;
  std::setlocale(LC_ALL, winsim::ToUtf8(current_->GetLangId()).c_str());
  // Published before the signal, so a handler that translates already gets the new language.
  catalogue_.store(Catalogue(*current_));
  LOG_UIEG(Trace) << "emit locale changed signal";
  LocaleChanged(current_);
}

const wchar_t* _Localizer::Translate(const wchar_t* id, const wchar_t* context,
                                     std::optional<int> count) const {
  const MoCatalogue* catalogue = catalogue_.load();
  if (!catalogue || !id) return id;
  const wchar_t* translation = catalogue->Get(context, id, count);
  // An empty translation counts as missing; the caller then gets its own pointer back, not a copy.
  return translation && *translation ? translation : id;
}

}  // namespace GuiFramework::GetTextLocalization::_Details
