/*
 * Shows a server failure with its code, reports it to analytics and closes when the user asks. A
 * click travels from HandleEvent through the onClose_ signal to the presenter, which notes the
 * closing and closes the view.
 */
#include "pages/InstallationFatalErrorView.h"

#include <winsim/html.h>
#include <winsim/text.h>

#include "l10n/Localizer.h"
#include "pages/ElementMatch.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {
namespace {

// The analytics code of a server failure shown in this dialog.
constexpr int kServerFailureCode = 1620;

}  // namespace

InstallationFatalErrorView::InstallationFatalErrorView(const std::wstring& pagePath,
                                                       GuiFramework::ViewContext context)
    : BaseHtmlView(pagePath, "InstallationFatalError", context) {}

void InstallationFatalErrorView::SetError(std::uint64_t errorCode, const std::string& details) {
  errorCode_ = errorCode;
  // A null translation counts as empty text, which leaves the bare number in the message.
  // Otherwise the code follows the text, so 503 ends it with "Error code: 503".
  const wchar_t* text = __getttext_translate(
      L"Server is unavailable or connection is lost. Please, check your firewall and security settings and "
      L"try "
      L"again later. Error code: ");
  select("#message").html(std::wstring(text ? text : L"") + std::to_wstring(errorCode));
  StatImpl::Instance().SetInstallerError(winsim::FromUtf8(details), kServerFailureCode);
}

BOOL InstallationFatalErrorView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (BaseHtmlView::HandleEvent(element, params)) return 1;
  // One selector covers both the close button in the corner and the element "#close", so both end
  // in the same signal.
  if (params.cmd == html::BUTTON_CLICK && ElementMatches(element, ".close-btn,#close")) {
    onClose_();
  } else if (params.cmd == html::VISUAL_STATUS_CHANGED) {
    // Fits the window to the popup element again when its visual status changes, since the message
    // set by SetError can change the size it needs.
    FitToElement(*this, "body > .popup");
  }
  return 0;
}

InstallationFatalErrorPresenter::InstallationFatalErrorPresenter(
    IInstallationFatalErrorView* view, std::shared_ptr<IInstallationFatalErrorView> viewOwner)
    : view_(view), viewOwner_(std::move(viewOwner)) {
  // The handler captures this presenter, so it must live as long as the view can raise the signal.
  view_->SubscribeOnClose([this] { OnClose(); });
}

void InstallationFatalErrorPresenter::OnClose() {
  // Set before the view closes, so code that runs as a result of the closing already finds
  // Closed() true.
  closed_ = true;
  view_->Close();
}

}  // namespace TrelisInstaller
