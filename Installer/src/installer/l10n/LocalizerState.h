// The process-wide state behind every Localizer.
//
// Each catalogue, once built, is kept until the process ends and the current
// one is published through an atomic pointer, so a translation handed to
// another thread never dangles when the language changes.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <boost/signals2/signal.hpp>

#include "l10n/Locale.h"
#include "l10n/MoCatalogue.h"
#include "localization/ILocalizer.h"

namespace GuiFramework::GetTextLocalization::_Details {

class _Localizer {
 public:
  static std::shared_ptr<_Localizer> Instance();

  boost::signals2::signal<void(std::shared_ptr<ILocale>)> LocaleChanged;

  void Load(std::shared_ptr<IStorage> storage);
  bool IsLoaded() const;
  std::vector<std::shared_ptr<ILocale>> GetLocales() const;
  void SetLocaleId(std::uint32_t id);
  std::shared_ptr<Locale> GetCurrentLocale() const;
  const wchar_t* Translate(const wchar_t* id, const wchar_t* context, std::optional<int> count) const;

 private:
  struct ById {
    bool operator()(const std::shared_ptr<Locale>& a, const std::shared_ptr<Locale>& b) const {
      return a->GetId() < b->GetId();
    }
  };
  // The catalogue of the current storage and `locale`, built on first use;
  // null when it cannot be read.
  const MoCatalogue* Catalogue(const Locale& locale);

  std::shared_ptr<IStorage> storage_;
  std::shared_ptr<Locale> current_;
  std::set<std::shared_ptr<Locale>, ById> locales_;
  // By storage and LangID; never freed, nor the storages they were read from.
  std::map<std::pair<const IStorage*, std::wstring>, std::unique_ptr<const MoCatalogue>> catalogues_;
  std::set<std::shared_ptr<IStorage>> catalogueStorages_;
  std::atomic<const MoCatalogue*> catalogue_{nullptr};
  mutable std::recursive_mutex mutex_;
};

}  // namespace GuiFramework::GetTextLocalization::_Details
