/*
 * Turns clicks in the force-close dialog into signals, and the signals into the number the caller
 * reads once the dialog has closed.
 */
#include "pages/ForceCloseView.h"

#include <winsim/html.h>

#include "pages/ElementMatch.h"

namespace TrelisInstaller {

ForceCloseView::ForceCloseView(const std::wstring& pagePath, GuiFramework::ViewContext context)
    : BaseHtmlView(pagePath, "ForceClose", context) {}

BOOL ForceCloseView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  // The base view sees the event first, and a 1 from it ends the handling here.
  if (BaseHtmlView::HandleEvent(element, params)) return 1;
  if (params.cmd != html::BUTTON_CLICK) return 0;
  if (ElementMatches(element, ".close-btn")) {
    onClose_();
  } else if (ElementMatches(element, "#BtnCancel")) {
    onCancel_();
  } else if (ElementMatches(element, "#BtnClose")) {
    onForceClose_();
  }
  return 0;
}

ForceClosePresenter::ForceClosePresenter(IForceCloseView* view, std::shared_ptr<IForceCloseView> viewOwner)
    : view_(view), viewOwner_(std::move(viewOwner)) {
  // The handlers capture this presenter and are not disconnected here, so it must live for as long
  // as the view can raise clicks.
  view_->SubscribeOnClose([this] { OnClose(); });
  view_->SubscribeOnCancel([this] { OnCancel(); });
  view_->SubscribeOnForceClose([this] { OnForceClose(); });
}

void ForceClosePresenter::OnClose() {
  view_->Close();
  result_ = 2;
}

void ForceClosePresenter::OnCancel() {
  view_->Close();
  result_ = 2;
}

void ForceClosePresenter::OnForceClose() {
  view_->Close();
  // Differs from the 2 of the other two handlers, so a caller can take 12 alone as consent to
  // close the applications by force.
  result_ = 12;
}

}  // namespace TrelisInstaller
