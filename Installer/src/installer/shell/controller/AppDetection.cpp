#include "controller/AppDetection.h"

#include <string>

#include "config/ModulesInfo.h"
#include "integration/RunningAppChecker.h"
#include "msi/ProductQueries.h"
#include "proc/ProcUtil.h"

namespace TrelisInstaller {
namespace {

constexpr HostAppKind kCreationApp = 8;

struct IntegrationRow {
  const wchar_t* feature;
  const wchar_t* x86Variant;  // also counts on the x64 product; null for none
  HostAppKind host;
};

// In the order of the check.
constexpr IntegrationRow kIntegrations[] = {
    {L"outlook_feature", L"outlook_feature", 7},
    {L"word_feature", L"word_feature_x86", 3},
    {L"excel_feature", L"excel_feature_x86", 4},
    {L"powerpoint_feature", L"powerpoint_feature_x86", 5},
    {L"publisher_feature", L"publisher_feature_x86", 6},
    {L"firefox_feature", nullptr, 1},
    {L"ie_feature", L"ie_feature_x86", 0},
};

// A host program runs whose integration the product of `upgradeCode` has installed.
bool IsIntegratedHostRunning(const std::wstring& upgradeCode, bool withVariants) {
  const MsiProduct product(upgradeCode, true);
  if (product.GetProductCode().empty()) return false;
  for (const IntegrationRow& row : kIntegrations) {
    const bool installed = product.IsFeatureInstalled(row.feature) ||
                           (withVariants && row.x86Variant && product.IsFeatureInstalled(row.x86Variant));
    if (installed && RunningAppChecker::IsHostAppRunning(row.host)) return true;
  }
  return false;
}

}  // namespace

bool AreBlockingAppsRunning() {
  if (RunningAppChecker::IsZentiAppRunning() || RunningAppChecker::IsHostAppRunning(kCreationApp))
    return true;
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  if (Is64BitOS() && IsIntegratedHostRunning(main.x64UpgradeCode, true)) return true;
  return IsIntegratedHostRunning(main.x86UpgradeCode, false);
}

}  // namespace TrelisInstaller
