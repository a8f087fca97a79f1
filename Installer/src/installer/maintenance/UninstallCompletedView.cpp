/*
 * Handles the end of a successful removal: a click on "#finish" runs Finish, which hides the
 * window, may open the uninstall web page, records the event and closes the window. The presenter
 * decides about the web page from the value names under the product's Settings key.
 */
#include "maintenance/UninstallCompletedView.h"

#include <boost/format.hpp>

#include <winsim/html.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "maintenance/UninstallLinkMarks.h"
#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"
#include "pages/IMainFarme.h"
#include "proc/ProcUtil.h"
#include "registry/RegistryWrapper.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {

void UninstallCompletedPresenter::OpenUninstallLink() {
  const auto names = RegistryWrapper::EnumerateSubvaluesEx(
      GetProductRegistryKey() + L"\\Settings",
      Is64BitOS() ? WinCommon::Registry::Key64 : WinCommon::Registry::Key32);
  // When the names cannot be read, an empty list is judged instead.
  if (MarksAllowUninstallLink(names ? *names : std::vector<std::wstring>())) NavigateTo(LinkType::Uninstall);
}

UninstallCompletedView::UninstallCompletedView(const std::wstring& pagePath,
                                               GuiFramework::ViewContext context,
                                               std::shared_ptr<IRunWindow> window)
    : FrameView(pagePath, context), window_(std::move(window)) {
  presenter_->SetView(this);
}

BOOL UninstallCompletedView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  if (params.cmd == html::BUTTON_CLICK && ElementMatches(params.he, "#finish")) Finish();
  return 0;
}

void UninstallCompletedView::Finish() {
  const auto frame = window_->GetMainFrame();
  // Hidden first, so the window is out of sight while the web page opens.
  if (frame) ShowWindow(frame->GetWindow(), SW_HIDE);
  if (Options::OptionsImpl::Instance().GetExtraMode() == Options::ExtraMode_t::Removal)
    presenter_->OpenUninstallLink();
  // Recorded before Close, which comes last because it ends the window.
  StatImpl::Instance().SetCancelEvent((boost::format("%s/#finish") % winsim::ToUtf8(GetPagePath())).str());
  if (frame) frame->Close();
}

}  // namespace TrelisInstaller
