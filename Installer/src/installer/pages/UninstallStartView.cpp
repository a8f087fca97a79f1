#include "pages/UninstallStartView.h"

#include <winsim/html.h>

#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"

namespace TrelisInstaller {

UninstallStartView::UninstallStartView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                                       std::shared_ptr<IPageSwitch> pages)
    : FrameView(pagePath, context), pages_(std::move(pages)) {
  presenter_->SetView(this);
}

BOOL UninstallStartView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  // A click comes after its press: reacting to both would switch the page twice.
  if (params.cmd != html::BUTTON_CLICK) return 0;
  if (ElementMatches(params.he, "#back")) {
    pages_->ShowView("uninstall-welcome.htm", true);
  } else if (ElementMatches(params.he, "#next")) {
    // Before the switch: a close-applications page standing in shows the removal.
    Options::OptionsImpl::Instance().SetExtraMode(Options::ExtraMode_t::Removal);
    pages_->ShowView("removing.htm", true);
  }
  return 0;
}

}  // namespace TrelisInstaller
