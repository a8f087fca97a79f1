/*
 * Stores a dialog's name at construction and passes it with the page path and each behaviour event
 * to the shared click reporting, leaving the event unhandled.
 */
#include "pages/BaseHtmlView.h"

#include "pages/ClickReport.h"

namespace TrelisInstaller {

BaseHtmlView::BaseHtmlView(const std::wstring& pagePath, const std::string& viewName,
                           GuiFramework::ViewContext context)
    : GuiFramework::HtmlView(pagePath, context), viewName_(viewName) {}

BOOL BaseHtmlView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  ReportClick(__func__, viewName_, GetPagePath(), params);
  return 0;
}

}  // namespace TrelisInstaller
