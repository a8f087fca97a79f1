// The click bookkeeping that every page and dialog shares: one Debug line
// "CLICK cmd:<command> <view> src:<page> #<id or class>" (or " url:<href>"
// for a link without id and class) and one click reported to analytics.
#pragma once

#include <string>

namespace html {
struct Element;
struct BehaviorEventParams;
}  // namespace html

namespace TrelisInstaller {

// For BUTTON_CLICK, BUTTON_PRESS and HYPERLINK_CLICK of the event's target;
// other events, and targets without id, class and (for a link) href, report
// nothing. `function` names the handler in the log line.
void ReportClick(const char* function, const std::string& viewName, const std::wstring& pagePath,
                 const html::BehaviorEventParams& params);

// A click on the main window's chrome around the pages, reported for the
// page shown: "CLICK cmd:<command> CompositeView/<view> src:<page> #<control>"
// and an analytics click without link.
void ReportChromeClick(const char* function, unsigned command, const std::string& viewName,
                       const std::wstring& pagePath, const std::wstring& control);

// The element's id, else its whole class text; empty when it has neither.
std::wstring ControlTextOf(html::Element* element);

}  // namespace TrelisInstaller
