/*
 * Both completion views pass their events to one shared handler, which reacts to a click on "#run"
 * and needs from the view only the run's window.
 */
#include "pages/CompletedViews.h"

#include <winsim/html.h>

#include "integration/RunningAppChecker.h"
#include "pages/ElementMatch.h"
#include "pages/IMainFarme.h"
#include "pages/Popups.h"

namespace TrelisInstaller {

BOOL HandleCompletedPageEvent(html::BehaviorEventParams& params, IRunWindow& window) {
  if (params.cmd == html::BUTTON_CLICK && ElementMatches(params.he, "#run")) {
    RunningAppChecker::RestartZenti(&ShowForceClosePopup);
    // The window may have no main frame, hence the test before closing it.
    if (const auto frame = window.GetMainFrame()) frame->Close();
  }
  // Zero even after a click on "#run", so the event is not reported as consumed.
  return 0;
}

ModifyCompletedView::ModifyCompletedView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                                         std::shared_ptr<IRunWindow> window)
    : FrameView(pagePath, context), window_(std::move(window)) {
  presenter_->SetView(this);
}

RepairCompletedView::RepairCompletedView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                                         std::shared_ptr<IRunWindow> window)
    : FrameView(pagePath, context), window_(std::move(window)) {
  presenter_->SetView(this);
}

}  // namespace TrelisInstaller
