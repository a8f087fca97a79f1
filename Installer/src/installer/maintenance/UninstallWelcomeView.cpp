#include "maintenance/UninstallWelcomeView.h"

#include <winsim/html.h>

#include "commandline/CommandLine.h"
#include "controller/ViewHolderImpl.h"
#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kWelcomeMode = 1;
constexpr InstallerMode kModifyMode = 7;
constexpr InstallerMode kRepairMode = 8;
constexpr InstallerMode kUninstallMode = 9;
constexpr InstallerMode kSilentUninstallMode = 10;

void Remove() {
  const bool quiet = CommandLine::Instance().GetParam(L"/uninstall") == L"quiet";
  StatImpl::Instance().SetInstallerMode(quiet ? kSilentUninstallMode : kUninstallMode);
  ViewHolderImpl::Instance()->ShowView("removing-start.htm", true);
}

void Repair() {
  StatImpl::Instance().SetInstallerMode(kRepairMode);
  Options::OptionsImpl::Instance().SetExtraMode(Options::ExtraMode_t::Repair);
  ViewHolderImpl::Instance()->ShowView("repairing.htm", true);
}

}  // namespace

UninstallWelcomeView::UninstallWelcomeView(const std::wstring& pagePath, GuiFramework::ViewContext context)
    : FrameView(pagePath, context) {
  presenter_->SetView(this);
}

void UninstallWelcomeView::OnShow() {
  FrameView::OnShow();
  StatImpl& stat = StatImpl::Instance();
  if (stat.GetInstallerMode() == 0) stat.SetInstallerMode(kWelcomeMode);
  BeginInvoke([] {
    IInstallerSettings& settings = InstallerSettingsImpl::Instance();
    if (settings.IsConfigChanged()) settings.SetConfigChanged(false);
  });
}

BOOL UninstallWelcomeView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  if (params.cmd != html::BUTTON_CLICK) return 0;
  if (ElementMatches(params.he, "#remove")) {
    Remove();
  } else if (ElementMatches(params.he, "#repair")) {
    Repair();
  }
  return 0;
}

}  // namespace TrelisInstaller
