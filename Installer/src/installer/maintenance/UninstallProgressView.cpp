/*
 * Passes the page's events to the presenter and brings the worker's updates to the GUI thread. An
 * update method called on another thread posts a call of itself and returns at once; the posted
 * call then does the work. The worker therefore never waits for the page to change.
 */
#include "maintenance/UninstallProgressView.h"

#include <winsim/html.h>

#include "pages/ElementMatch.h"

namespace TrelisInstaller {

UninstallProgressView::UninstallProgressView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                                             std::shared_ptr<IPageSwitch> pages,
                                             std::shared_ptr<IRunWindow> window)
    : FrameView(pagePath, context,
                boost::shared_ptr<UninstallProgressPresenter>(
                    new UninstallProgressPresenter(RunWindowUninstallHost(std::move(window))))),
      pages_(std::move(pages)) {
  presenter_->SetView(this);
}

UninstallProgressView::~UninstallProgressView() {
  // Runs before any part of the view is destroyed: it waits for a worker that is inside a view
  // call and leaves later calls without a view.
  presenter_->DetachView();
}

void UninstallProgressView::OnShow() {
  FrameView::OnShow();
  presenter_->StartRemoveThread();
}

BOOL UninstallProgressView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  if (params.cmd == html::BUTTON_CLICK && ElementMatches(params.he, "#cancel")) Stop();
  return 0;
}

void UninstallProgressView::SetInstallingText(const std::wstring& text) {
  if (InvokeRequired()) {
    // The text is captured by value, since the caller's string, a local of the worker, may be gone
    // when the posted call runs.
    Post([text](UninstallProgressView& view) { view.SetInstallingText(text); });
    return;
  }
  const cppQuery::element_set status = select("#status");
  html::SetElementText(status[0], text.c_str(), static_cast<UINT>(text.size()));
}

void UninstallProgressView::HideCancelButton() {
  if (InvokeRequired()) {
    Post([](UninstallProgressView& view) { view.HideCancelButton(); });
    return;
  }
  select("#cancel").collapse();
}

void UninstallProgressView::ShowPage(const std::string& page) {
  if (InvokeRequired()) {
    Post([page](UninstallProgressView& view) { view.ShowPage(page); });
    return;
  }
  pages_->ShowView(page, true);
}

void UninstallProgressView::Stop() {
  presenter_->Stop();
}

void UninstallProgressView::StartRemoval() {
  presenter_->StartRemoveThread();
}

void UninstallProgressView::Interrupt() {
  Stop();
}

}  // namespace TrelisInstaller
