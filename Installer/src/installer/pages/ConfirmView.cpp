/*
 * Turns the button clicks of a confirmation dialog into one stored answer. The view maps the
 * clicked element to a virtual hook whose base version fires a signal; the presenter, subscribed
 * from its constructor, closes the view and keeps the code. The derived views report to analytics
 * first and must then call the base hook, or the presenter would never hear of the click.
 */
#include "pages/ConfirmView.h"

#include <winsim/html.h>
#include <winsim/text.h>

#include "pages/ElementMatch.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {

ConfirmView::ConfirmView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                         const std::string& viewName)
    : BaseHtmlView(pagePath, viewName, context) {}

BOOL ConfirmView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  // An event the base class consumes never reaches the buttons below.
  if (BaseHtmlView::HandleEvent(element, params)) return 1;
  if (params.cmd != html::BUTTON_CLICK) return 0;
  if (ElementMatches(element, ".close-btn,#close")) {
    OnCloseClicked();
  } else if (ElementMatches(element, "#yes")) {
    OnYesClicked();
  } else if (ElementMatches(element, "#no")) {
    OnNoClicked();
  }
  return 0;
}

void ConfirmView::ReportCancel(const char* button) {
  StatImpl::Instance().SetCancelEvent(winsim::ToUtf8(GetPagePath()) + "/#" + button);
}

void ConfirmExitView::OnYesClicked() {
  ReportCancel("yes");
  ConfirmView::OnYesClicked();
}

void ConfirmContinueView::OnNoClicked() {
  ReportCancel("no");
  ConfirmView::OnNoClicked();
}

ConfirmPresenter::ConfirmPresenter(IConfirmView* view, std::shared_ptr<IConfirmView> viewOwner)
    : view_(view), viewOwner_(std::move(viewOwner)) {
  // The handlers hold a bare `this`, so the presenter must stay at its address while the view can
  // still fire.
  view_->SubscribeOnClose([this] { OnClose(); });
  view_->SubscribeOnYes([this] { OnYes(); });
  view_->SubscribeOnNo([this] { OnNo(); });
}

void ConfirmPresenter::OnClose() {
  view_->Close();
  result_ = 8;
}

void ConfirmPresenter::OnYes() {
  view_->Close();
  result_ = 6;
}

void ConfirmPresenter::OnNo() {
  view_->Close();
  result_ = 7;
}

}  // namespace TrelisInstaller
