/*
 * Shows an error message in a dialog and closes it through its presenter. A click on a close
 * control raises the view's signal, the presenter's OnClose answers it, and that calls Close on
 * the view. Size and look are adjusted when the page is shown and when its visual status changes.
 */
#include "pages/CommonErrorView.h"

#include <winsim/html.h>

#include "os/OsVersion.h"
#include "pages/ElementMatch.h"
#include "pages/MarkupText.h"

namespace TrelisInstaller {
namespace {

// Windows versions up to Server 2008 get the page's older look.
constexpr unsigned kLastOldLookVersion = 3;

}  // namespace

CommonErrorView::CommonErrorView(const std::wstring& pagePath, bool fitToParent, bool hideMinimize,
                                 GuiFramework::ViewContext context)
    : BaseHtmlView(pagePath, "CommonError", context), fitToParent_(fitToParent) {
  if (hideMinimize) select(".minimize-btn").collapse();
}

void CommonErrorView::SetMessage(const std::wstring& message) {
  // Inserted as markup, so tags in the message take effect.
  select("#message").html(message);
}

void CommonErrorView::SetTitle(const std::wstring& title) {
  // Escaped because html() parses its input: a title such as "A<B" must appear as typed and not
  // open a tag.
  select(".popup-header .title").html(EscapeMarkup(title));
}

void CommonErrorView::OnShow() {
  if (fitToParent_) FitToOwner(*this);
  // The comparison includes the limit, so version 3 still gets the old look and 4 does not.
  if (OsVersion::Instance().GetVersion() <= kLastOldLookVersion) {
    cppQuery::element_set body = select("body");
    // Sets the class attribute as a whole and does not add to it.
    if (!body.empty()) cppQuery::element_set(body[0]).set_attr("class", L"winxp");
  }
}

BOOL CommonErrorView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (BaseHtmlView::HandleEvent(element, params)) return 1;
  // A press counts as well as a click, so the signal can be raised before the button is released.
  if ((params.cmd == html::BUTTON_CLICK || params.cmd == html::BUTTON_PRESS) &&
      ElementMatches(element, ".close-btn,#close")) {
    onClose_();
  } else if (params.cmd == html::VISUAL_STATUS_CHANGED) {
    FitToElement(*this, "body");
  }
  return 0;
}

CommonErrorPresenterBase::CommonErrorPresenterBase(ICommonErrorView* view,
                                                   std::shared_ptr<ICommonErrorView> viewOwner)
    : view_(view), viewOwner_(std::move(viewOwner)) {
  // OnClose is virtual and called only when the event arrives, so a derived presenter's override
  // takes effect.
  view_->SubscribeOnClose([this] { OnClose(); });
}

void CommonErrorPresenterBase::OnClose() {
  view_->Close();
}

}  // namespace TrelisInstaller
