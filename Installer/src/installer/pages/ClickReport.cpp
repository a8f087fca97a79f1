/*
 * Turns a click into a debug log line and an analytics record. ReportClick filters the command,
 * names the control by its attributes and works out which link, if any, the click leads to.
 * ReportChromeClick skips that work, because its caller has already chosen the control and no link
 * is involved.
 */
#include "pages/ClickReport.h"

#include <winsim/html.h>
#include <winsim/text.h>

#include "log/Log.h"
#include "telemetry/StatImpl.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

std::wstring AttributeOf(html::Element* element, const char* name) {
  std::wstring value;
  // The result is not checked: the value starts out empty, and callers treat empty as no
  // attribute.
  html::GetAttributeByName(element, name, &value, nullptr);
  return value;
}

void WriteClickLine(const char* function, const std::string& text) {
  // The statement lives only for this if, and text is streamed into it only when it tests true.
  if (::Log::Statement line{::Log::Level::Debug, L"inst", __FILE__, __LINE__, function}; line) line << text;
}

}  // namespace

std::wstring ControlTextOf(html::Element* element) {
  std::wstring control = AttributeOf(element, "id");
  if (control.empty()) control = AttributeOf(element, "class");
  return control;
}

void ReportClick(const char* function, const std::string& viewName, const std::wstring& pagePath,
                 const html::BehaviorEventParams& params) {
  const UINT command = params.cmd;
  if (command != html::BUTTON_CLICK && command != html::BUTTON_PRESS && command != html::HYPERLINK_CLICK)
    return;
  const std::string page = winsim::ToUtf8(pagePath);
  const std::string head = "CLICK cmd:" + std::to_string(command) + " " + viewName + " src:" + page;
  const std::wstring control = ControlTextOf(params.heTarget);
  const std::wstring href = AttributeOf(params.heTarget, "href");
  if (control.empty()) {
    // Only a hyperlink with an address is still worth reporting without id and class. A nameless
    // link to "help.htm" logs "url:help.htm" and reaches analytics with an empty control and type
    // 0, while a nameless button ends here.
    if (command != html::HYPERLINK_CLICK || href.empty()) return;
    WriteClickLine(function, head + " url:" + winsim::ToUtf8(href));
    StatImpl::Instance().OnClick(viewName, page, "", 0, "", winsim::ToUtf8(href));
    return;
  }
  WriteClickLine(function, head + " #" + winsim::ToUtf8(control));
  // The control text decides the link: when it names a known type, the address comes from the
  // downloader data and the element's own href is ignored. Otherwise the href is used, except a
  // bare "#", which names no target and leaves the address empty.
  const LinkType type = LinkTypeFromString(control);
  std::string linkName;
  std::wstring address;
  if (type != LinkType::Undefined) {
    linkName = LinkTypeToString(type);
    address = WebDownloaderData::Instance().Impl().GetLink(type);
  } else if (!href.empty() && href != L"#") {
    address = href;
  }
  StatImpl::Instance().OnClick(viewName, page, winsim::ToUtf8(control), static_cast<int>(type), linkName,
                               winsim::ToUtf8(address));
}

void ReportChromeClick(const char* function, unsigned command, const std::string& viewName,
                       const std::wstring& pagePath, const std::wstring& control) {
  const std::string page = winsim::ToUtf8(pagePath);
  WriteClickLine(function, "CLICK cmd:" + std::to_string(command) + " CompositeView/" + viewName +
                               " src:" + page + " #" + winsim::ToUtf8(control));
  StatImpl::Instance().OnClick(viewName, page, winsim::ToUtf8(control), 0, "", "");
}

}  // namespace TrelisInstaller
