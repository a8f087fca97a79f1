/*
 * Turns the feature bits of the options into single feature changes on the installed main module.
 * The x86 product is handled first, then the x64 product, each from its own table of feature
 * names. The outcome of the changes to a product is gathered in one object, which stops after a
 * cancel but goes on after a refusal. The two outcomes are then merged into one result.
 */
#include "install/MainModuleFeatures.h"

#include <winsim/errors.h>
#include <winsim/msi.h>

#include <boost/thread/thread.hpp>

#include "appconfig/InstalledState.h"
#include "config/ModulesInfo.h"
#include "install/MsiErrorTexts.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/IOptions.h"

namespace TrelisInstaller {

namespace {

struct FeatureOfBit {
  const wchar_t* name;
  std::uint32_t bit;
};

// One bit can drive several features: 0x20 sets both viewer_ie_feature and ie_feature, so they are
// installed or removed together.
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

// The outcome of the changes made so far: the first cancel or refusal decides.
class FeatureChanges {
 public:
  FeatureChanges(const MsiProduct& product, Options::IOptions& options)
      : product_(product), options_(options) {}
  bool Cancelled() const { return result_ == InstallerExitCode::Cancel; }
  InstallerExitCode Result() const { return result_; }

  // Does nothing once a change was cancelled, so callers can run through a whole table without
  // checking in between. An unknown feature leaves the result as it is.
  void Set(const std::wstring& feature, bool install) {
    if (Cancelled()) return;
    const UINT code = product_.ConfigureFeature(feature, install);
    if (code == ERROR_SUCCESS) return;
    if (code == ERROR_UNKNOWN_FEATURE) {
      LOG_INST(Warning) << L"The main module has no feature " << feature;
    } else if (code == ERROR_INSTALL_USEREXIT) {
      LOG_INST(Warning) << L"Changing the feature " << feature << L" was cancelled";
      // Replaces an earlier refusal too: a refusal followed by a cancel ends as Cancel.
      result_ = InstallerExitCode::Cancel;
    } else if (result_ == InstallerExitCode::Success) {
      // Reached only while the result is still Success, so a later refusal for the same product
      // does not overwrite the text of the first.
      result_ = InstallerExitCode::InstallModuleFail;
      options_.SetProperty(
          GetModulesInfo().at(tavr::Main).name,
          MsiCodeText(__getttext_translate(L"MSI Error %d: "), static_cast<int>(code), 0x400));
    }
  }

 private:
  const MsiProduct& product_;
  Options::IOptions& options_;
  InstallerExitCode result_ = InstallerExitCode::Success;
};

}  // namespace

InstallerExitCode ApplyMainModuleFeatures(Options::IOptions& options) {
  // Comes before the first change, so an interruption already requested leaves the features
  // untouched.
  boost::this_thread::interruption_point();
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  const std::uint32_t bits = options.GetMainModuleFeatures();
  InstallerExitCode result = InstallerExitCode::Success;
  if (IsUpgradeCodeInstalled(main.x86UpgradeCode)) {
    const MsiProduct product(main.x86UpgradeCode);
    // Has to precede the changes, because the level applies to the Windows Installer calls that
    // follow it.
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    FeatureChanges changes(product, options);
    for (const FeatureOfBit& f : kX86Features) changes.Set(f.name, (bits & f.bit) != 0);
    SaveDriveProperties(options, main.name);
    result = changes.Result();
  }
  // A cancel in the x86 product skips the x64 product, while a refusal there does not.
  if (result != InstallerExitCode::Cancel && IsUpgradeCodeInstalled(main.x64UpgradeCode)) {
    const MsiProduct product(main.x64UpgradeCode);
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    FeatureChanges changes(product, options);
    for (const FeatureOfBit& f : kX64Features) changes.Set(f.name, (bits & f.bit) != 0);
    const std::uint32_t bitness = options.GetAvailableFeaturesOfCreateModule();
    for (const OfficeFeature& f : kX64OfficeFeatures) {
      // With the word bit 0x1 set, bitness 0x100 selects word_feature; without 0x100 the name
      // becomes word_feature_x86. Only the selected name is changed, and the other variant is left
      // as it was.
      const std::wstring name = std::wstring(f.name) + ((bitness & f.bitness) ? L"" : L"_x86");
      changes.Set(name, (bits & f.bit) != 0);
    }
    SaveDriveProperties(options, main.name);
    // Success here must not replace the x86 result, or a refusal from that product would be lost.
    if (changes.Result() != InstallerExitCode::Success) result = changes.Result();
  }
  if (result == InstallerExitCode::InstallModuleFail) {
    LOG_INST(Error) << L"Some features of the main module could not be set";
  }
  return result;
}

}  // namespace TrelisInstaller
