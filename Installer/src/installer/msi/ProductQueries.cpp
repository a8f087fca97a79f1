#include "msi/ProductQueries.h"

#include <boost/regex.hpp>

#include <mutex>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "config/ModulesInfo.h"
#include "log/Log.h"
#include "msi/InstallLock.h"
#include "msi/MsiDatabase.h"

namespace TrelisInstaller {

MsiProduct::MsiProduct(const std::wstring& upgradeCode, bool withFeatures) {
  wchar_t code[39] = {};
  if (MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 0, code) != ERROR_SUCCESS) return;
  productCode_ = code;
  if (!withFeatures) return;
  for (DWORD index = 0;; ++index) {
    wchar_t feature[256] = {};
    wchar_t parent[256] = {};
    if (MsiEnumFeaturesW(productCode_.c_str(), index, feature, parent) != ERROR_SUCCESS) break;
    if (MsiQueryFeatureStateW(productCode_.c_str(), feature) == INSTALLSTATE_LOCAL) features_.insert(feature);
  }
}

UINT MsiProduct::ConfigureFeature(const std::wstring& feature, bool install) const {
  if (productCode_.empty()) return ERROR_UNKNOWN_PRODUCT;
  // An install or an uninstall of this process would otherwise meet this change (1618).
  std::lock_guard lock(MsiInstallLock());
  const UINT result = MsiConfigureFeatureW(productCode_.c_str(), feature.c_str(),
                                           install ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT);
  if (result != ERROR_SUCCESS) {
    LOG_INST(Error) << L"MsiConfigureFeature " << feature << L" of " << productCode_ << L" failed: "
                    << result;
  }
  return result;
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

bool IsMsiPackageValid(const std::wstring& path) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (!PathFileExistsW(path.c_str())) return false;
  MsiDatabase database;
  const bool opened = database.Open(path);
  if (opened) database.Close();
  return opened;
}

std::wstring GetMsiPackageVersion(const std::wstring& path) {
  MsiDatabase database;
  std::string version;
  if (!database.Open(path) || !database.GetProductVersion(version)) return {};
  database.Close();
  return winsim::FromUtf8(version);
}

bool IsSameOrNewerModuleInstalled(tavr::ModulesConfiguration module, const std::wstring& packagePath) {
  const std::wstring upgradeCode = GetModuleUpgradeCode(module);
  if (upgradeCode.empty()) return false;
  const Config::FileVersion installed = MsiProduct(upgradeCode).GetProductVersion();
  // Without an installed module the package is not opened.
  if (installed == Config::FileVersion()) return false;
  const std::wstring packageText = GetMsiPackageVersion(packagePath);
  if (packageText.empty()) return false;
  return !(installed < Config::FileVersion(packageText));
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
