/*
 * Turns the bug report page's button events into signals and keeps its placeholder in step with
 * the text area. Each event goes to the base class for click reporting first, then to the branch
 * for its command. The two answer buttons raise their signal before the window closes, so
 * subscribers run while the page still exists.
 */
#include "pages/BugReportView.h"

#include <stdexcept>
#include <variant>

#include <winsim/html.h>

#include "log/Log.h"
#include "pages/DialogFitting.h"
#include "pages/ElementMatch.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {
namespace {

// An int is formatted, so 42 gives "42"; a value that is neither text nor int counts as empty.
std::wstring TextOf(const html::Value& value) {
  if (const auto* text = std::get_if<std::wstring>(&value.data)) return *text;
  if (const auto* number = std::get_if<int>(&value.data)) return std::to_wstring(*number);
  return L"";
}

}  // namespace

BugReportView::BugReportView(const std::wstring& pagePath, GuiFramework::ViewContext context)
    : BaseHtmlView(pagePath, "BugReport", context) {
  // No edit event has arrived yet, so the placeholder's first state is set here.
  UpdatePlaceholder();
}

boost::signals2::connection BugReportView::SubscribeSendReport(
    boost::function<void(const std::wstring& description)> handler) {
  return sendReport_.connect(handler);
}

boost::signals2::connection BugReportView::SubscribeNotSendReport(boost::function<void()> handler) {
  return notSendReport_.connect(handler);
}

void BugReportView::Close() {
  LOG_INST(Debug) << "Sending statistic ...";
  // Runs before the window closes; the argument asks the call to wait for the sending.
  StatImpl::Instance().Send(true);
  GuiFramework::HtmlView::Close();
}

BOOL BugReportView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (BaseHtmlView::HandleEvent(element, params)) return 1;
  if (params.cmd == html::BUTTON_CLICK) {
    if (ElementMatches(element, "#send-report")) {
      // The text is read first: if that throws, neither the signal nor the close happens.
      sendReport_(Description());
      // The qualified call goes straight to the base class, so the analytics sending in this
      // class's own Close does not run for button clicks.
      GuiFramework::HtmlView::Close();
    }
    if (ElementMatches(element, "#not-send-report")) {
      notSendReport_();
      GuiFramework::HtmlView::Close();
    }
    if (ElementMatches(element, ".close-btn")) GuiFramework::HtmlView::Close();
  } else if (params.cmd == html::VISUAL_STATUS_CHANGED) {
    FitToElement(*this, "body > .popup");
  } else if (params.cmd == html::EDIT_VALUE_CHANGED && ElementMatches(element, "#descriptions")) {
    UpdatePlaceholder();
  }
  return 0;
}

std::wstring BugReportView::Description() {
  const cppQuery::element_set area = select("#descriptions");
  html::Value value;
  // A failed read throws, so that it is not mistaken for a description the user left empty.
  if (html::GetValue(area[0], &value) != html::DOM_OK)
    throw std::runtime_error("the description cannot be read");
  return TextOf(value);
}

void BugReportView::UpdatePlaceholder() {
  const cppQuery::element_set area = select("#descriptions");
  html::Value value;
  // The order matters: area[0] is touched only once the set is known to hold an element. A missing
  // area or a failed read counts as empty and shows the placeholder.
  const bool empty = area.empty() || html::GetValue(area[0], &value) != html::DOM_OK || TextOf(value).empty();
  select("#placeholder").each([empty](html::Element* placeholder) {
    html::SetStyleAttribute(placeholder, "display", empty ? L"block" : L"none");
  });
}

}  // namespace TrelisInstaller
