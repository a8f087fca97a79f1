// One language of the translation layer's list.
#pragma once

#include <cstdint>
#include <locale>
#include <string>

namespace GuiFramework {

// Handled through shared pointers made for the concrete locale.
class ILocale {
 public:
  virtual std::uint32_t GetId() const = 0;
  virtual std::wstring GetLangId() const = 0;
  virtual std::wstring GetLangName() const = 0;
  virtual std::locale GetStdLocale() const = 0;
  virtual int ConstantA() const = 0;
  virtual int ConstantB(int, int) const = 0;
  virtual bool ConstantFlag() const = 0;

 protected:
  ~ILocale() = default;
};

}  // namespace GuiFramework
