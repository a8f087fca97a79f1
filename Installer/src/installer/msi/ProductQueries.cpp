#include "msi/ProductQueries.h"

#include <boost/regex.hpp>

#include <vector>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/winpath.h>

#include "config/ModulesInfo.h"
#include "log/Log.h"

namespace TrelisInstaller {

MsiProduct::MsiProduct(const std::wstring& upgradeCode) {
  wchar_t code[39] = {};
  if (MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 0, code) == ERROR_SUCCESS) productCode_ = code;
}

Config::FileVersion MsiProduct::GetProductVersion() const {
  return Config::FileVersion(GetVersion(productCode_));
}

std::wstring GetVersion(const std::wstring& productCode) {
  if (productCode.empty()) return {};
  DWORD length = 0;
  UINT result = MsiGetProductInfoW(productCode.c_str(), INSTALLPROPERTY_VERSIONSTRING, nullptr, &length);
  std::vector<wchar_t> buffer;
  if (result == ERROR_SUCCESS) {
    buffer.assign(length + 1, L'\0');
    ++length;
    result = MsiGetProductInfoW(productCode.c_str(), INSTALLPROPERTY_VERSIONSTRING, buffer.data(), &length);
  }
  if (result != ERROR_SUCCESS) {
    LOG_INST(Warning) << L"Failed to get msi version, productCode: " << productCode << L", error: " << result;
    return {};
  }
  return buffer.data();
}

bool IsUpgradeCodeInstalled(const std::wstring& upgradeCode) {
  return !MsiProduct(upgradeCode).GetProductCode().empty();
}

bool IsMainModuleInstalled() {
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  return IsUpgradeCodeInstalled(main.x64UpgradeCode) || IsUpgradeCodeInstalled(main.x86UpgradeCode);
}

bool ExtractVersion(const std::wstring& text, Config::FileVersion& version) {
  static const boost::wregex pattern(LR"((\d+).(\d+).(\d+).(\d+))");
  const std::wstring name = winsim::winpath::FileName(text);
  boost::wsmatch match;
  try {
    if (!boost::regex_search(name, match, pattern)) return false;
  } catch (const std::runtime_error&) {
    return false;  // the pattern's complexity limit on a pathological text
  }
  version = Config::FileVersion(match.str(0));
  return true;
}

bool IsNewerThanInstalled(const std::wstring& text, const std::wstring& upgradeCode) {
  Config::FileVersion offered;
  if (!ExtractVersion(text, offered)) return false;
  const MsiProduct product(upgradeCode);
  if (product.GetProductCode().empty()) return false;
  return offered > product.GetProductVersion();
}

}  // namespace TrelisInstaller
