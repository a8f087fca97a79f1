/*
 * Turns a click on the maintenance page into the start of one of three flows. Each handler records
 * the mode in the statistics before it switches the page, and Modify and Repair also set the extra
 * mode in the options. The order matters because the next page is shown from within the handler.
 */
#include "maintenance/UninstallWelcomeView.h"

#include <winsim/html.h>

#include "commandline/CommandLine.h"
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

}  // namespace

UninstallWelcomeView::UninstallWelcomeView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                                           std::shared_ptr<IPageSwitch> pages,
                                           std::shared_ptr<ISignatureCheck> signature)
    : FrameView(pagePath, context), pages_(std::move(pages)), signature_(std::move(signature)) {
  presenter_->SetView(this);
}

void UninstallWelcomeView::Remove() {
  // The quiet switch changes only the recorded mode here, 10 instead of 9; both cases go on to the
  // same page.
  const bool quiet = CommandLine::Instance().GetParam(L"/uninstall") == L"quiet";
  StatImpl::Instance().SetInstallerMode(quiet ? kSilentUninstallMode : kUninstallMode);
  pages_->ShowView("removing-start.htm", true);
}

void UninstallWelcomeView::Modify() {
  if (!signature_->CheckSignature()) return;
  StatImpl::Instance().SetInstallerMode(kModifyMode);
  Options::OptionsImpl::Instance().SetExtraMode(Options::ExtraMode_t::Modify);
  pages_->ShowView("custom-setup.htm", true);
}

void UninstallWelcomeView::Repair() {
  StatImpl::Instance().SetInstallerMode(kRepairMode);
  Options::OptionsImpl::Instance().SetExtraMode(Options::ExtraMode_t::Repair);
  pages_->ShowView("repairing.htm", true);
}

void UninstallWelcomeView::OnShow() {
  FrameView::OnShow();
  StatImpl& stat = StatImpl::Instance();
  // 0 stands for no mode yet. A mode recorded earlier is kept: if the user chose Modify and comes
  // back to this page, it stays 7 and does not fall back to 1.
  if (stat.GetInstallerMode() == 0) stat.SetInstallerMode(kWelcomeMode);
  // The posted call captures nothing of the view, so it does not depend on the page still being
  // there when it runs.
  BeginInvoke([] {
    IInstallerSettings& settings = InstallerSettingsImpl::Instance();
    if (settings.IsConfigChanged()) settings.SetConfigChanged(false);
  });
}

BOOL UninstallWelcomeView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  if (params.cmd != html::BUTTON_CLICK) return 0;
  if (ElementMatches(params.he, "#remove")) {
    Remove();
  } else if (ElementMatches(params.he, "#modify")) {
    Modify();
  } else if (ElementMatches(params.he, "#repair")) {
    Repair();
  }
  return 0;
}

}  // namespace TrelisInstaller
