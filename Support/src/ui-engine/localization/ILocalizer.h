// The process-wide translation layer: a language list and catalogues read from
// the page storage, one current language, and translations for every thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "localization/ILocale.h"
#include "storage/IStorage.h"

namespace GuiFramework {

class ILocalizer {
 public:
  // Reads the language list and selects its default language; never throws.
  virtual void Load(std::shared_ptr<IStorage> storage) = 0;
  virtual bool IsLoaded() const = 0;
  // By ascending id.
  virtual std::vector<std::shared_ptr<ILocale>> GetLocales() const = 0;
  virtual void SetLocaleId(std::uint32_t id) = 0;
  virtual std::uint32_t GetCurrentLocaleId() const = 0;
  virtual std::shared_ptr<ILocale> GetCurrentLocale() const = 0;
  // Subscribers run on the switching thread, after the new catalogue is in place.
  virtual boost::signals2::connection ConnectLocaleChanged(
      std::function<void(std::shared_ptr<ILocale>)> subscriber) = 0;
  // The translation, or the id itself when there is none. The text stays
  // valid until the process ends.
  virtual const wchar_t* Translate(const wchar_t* id, const wchar_t* context, int count) const = 0;
  virtual const wchar_t* Translate(const wchar_t* id, const wchar_t* context) const = 0;
  virtual const wchar_t* Translate(const wchar_t* id, int count) const = 0;
  virtual const wchar_t* Translate(const wchar_t* id) const = 0;

 protected:
  ~ILocalizer() = default;
};

}  // namespace GuiFramework
