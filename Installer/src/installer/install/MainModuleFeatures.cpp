#include "install/MainModuleFeatures.h"

#include <winsim/errors.h>
#include <winsim/msi.h>

#include <boost/thread/thread.hpp>

#include "appconfig/InstalledState.h"
#include "config/ModulesInfo.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/IOptions.h"

namespace TrelisInstaller {

namespace {

struct FeatureOfBit {
  const wchar_t* name;
  std::uint32_t bit;
};

constexpr FeatureOfBit kX86Features[] = {
    {L"convert_feature", 0x400000},
    {L"create_feature", 0x800000},
    {L"browsers_feature", 0x1000000},
    {L"plugin_feature", 0x2000000},
    {L"msoffice_feature", 0x4000000},
    {L"viewer_ie_feature", 0x20},
    {L"viewer_firefox_feature", 0x40},
    {L"viewer_preview_handler_feature", 0x80},
    {L"context_menu_feature", 0x4000},
    {L"viewer_thumbnail_handler_feature", 0x8000},
    {L"word_feature", 0x1},
    {L"excel_feature", 0x2},
    {L"powerpoint_feature", 0x4},
    {L"publisher_feature", 0x8},
    {L"outlook_feature", 0x10},
    {L"ie_feature", 0x20},
    {L"firefox_feature", 0x40},
};

constexpr FeatureOfBit kX64Features[] = {
    {L"convert_feature", 0x400000},
    {L"create_feature", 0x800000},
    {L"browsers_feature", 0x1000000},
    {L"plugin_feature", 0x2000000},
    {L"msoffice_feature", 0x4000000},
    {L"browsers_feature_x86", 0x1000000},
    {L"msoffice_feature_x86", 0x4000000},
    {L"viewer_ie_feature_x86", 0x20},
    {L"viewer_firefox_feature", 0x2000},
    {L"viewer_firefox_feature_x86", 0x40},
    {L"viewer_preview_handler_feature", 0x80},
    {L"viewer_preview_handler_feature_x86", 0x80},
    {L"context_menu_feature", 0x4000},
    {L"viewer_thumbnail_handler_feature", 0x8000},
    {L"firefox_feature", 0x40},
    {L"ie_feature_x86", 0x20},
};

// The Office add-ins of the x64 product: the 64-bit name when that Office
// application is 64-bit (its bitness bit), else the 32-bit one.
struct OfficeFeature {
  const wchar_t* name;
  std::uint32_t bit;
  std::uint32_t bitness;
};

constexpr OfficeFeature kX64OfficeFeatures[] = {
    {L"word_feature", 0x1, 0x100},       {L"excel_feature", 0x2, 0x200},
    {L"powerpoint_feature", 0x4, 0x400}, {L"publisher_feature", 0x8, 0x800},
    {L"outlook_feature", 0x10, 0x1000},
};

bool Configure(const MsiProduct& product, const std::wstring& feature, bool install) {
  const UINT result = product.ConfigureFeature(feature, install);
  return result == ERROR_SUCCESS || result == ERROR_UNKNOWN_FEATURE;
}

}  // namespace

bool ApplyMainModuleFeatures(Options::IOptions& options) {
  boost::this_thread::interruption_point();
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  const std::uint32_t bits = options.GetMainModuleFeatures();
  bool applied = true;
  if (IsUpgradeCodeInstalled(main.x86UpgradeCode)) {
    const MsiProduct product(main.x86UpgradeCode);
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    for (const FeatureOfBit& f : kX86Features) applied &= Configure(product, f.name, (bits & f.bit) != 0);
    SaveDriveProperties(options, main.name);
  }
  if (IsUpgradeCodeInstalled(main.x64UpgradeCode)) {
    const MsiProduct product(main.x64UpgradeCode);
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    for (const FeatureOfBit& f : kX64Features) applied &= Configure(product, f.name, (bits & f.bit) != 0);
    const std::uint32_t bitness = options.GetAvailableFeaturesOfCreateModule();
    for (const OfficeFeature& f : kX64OfficeFeatures) {
      const std::wstring name = std::wstring(f.name) + ((bitness & f.bitness) ? L"" : L"_x86");
      applied &= Configure(product, name, (bits & f.bit) != 0);
    }
    SaveDriveProperties(options, main.name);
  }
  if (!applied) {
    LOG_INST(Error) << L"Some features of the main module could not be set";
  }
  return applied;
}

}  // namespace TrelisInstaller
