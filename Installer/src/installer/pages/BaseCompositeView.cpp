/*
 * Records the page being shown and uses it to label clicks made outside the page area. ShowView
 * stores a weak reference under a mutex and then lets the base class show the view. HandleEvent
 * filters clicks by their position in the element tree, takes the page back through GetCurrentView
 * and hands its name and path to the click report.
 */
#include "pages/BaseCompositeView.h"

#include <winsim/html.h>
#include <winsim/text.h>

#include "pages/ClickReport.h"

namespace TrelisInstaller {
namespace {

// Whether `element` is `container` or lies inside it.
bool IsWithin(html::Element* element, html::Element* container) {
  // A null element, or a walk that runs past the topmost parent, ends the loop and answers false.
  for (html::Element* e = element; e;) {
    if (e == container) return true;
    html::Element* parent = nullptr;
    if (html::GetParentElement(e, &parent) != html::DOM_OK) return false;
    e = parent;
  }
  return false;
}

}  // namespace

BaseCompositeView::BaseCompositeView(const std::wstring& pagePath, const GuiFramework::ViewContext& context)
    : GuiFramework::HtmlCompositeView(pagePath, context) {}

void BaseCompositeView::ShowView(boost::shared_ptr<GuiFramework::HtmlFrameView> view) {
  {
    // The inner block releases the mutex before the base class runs. It is not recursive, so a
    // GetCurrentView call made from there on this thread would otherwise deadlock.
    std::lock_guard lock(currentMutex_);
    current_ = view;
  }
  GuiFramework::HtmlCompositeView::ShowView(view);
}

boost::shared_ptr<GuiFramework::HtmlFrameView> BaseCompositeView::GetCurrentView() {
  std::lock_guard lock(currentMutex_);
  return current_.lock();
}

BOOL BaseCompositeView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  if (params.cmd != html::BUTTON_CLICK && params.cmd != html::HYPERLINK_CLICK) return 0;
  const cppQuery::element_set containers = select(".frame-container");
  // Without a container, inside and outside cannot be told apart, so nothing is reported.
  if (containers.empty() || IsWithin(params.heTarget, containers[0])) return 0;
  const std::wstring control = ControlTextOf(params.heTarget);
  if (control.empty()) return 0;
  // The shared pointer keeps the page alive until the report is written, even if another page
  // replaces it meanwhile.
  const auto page = GetCurrentView();
  if (!page) return 0;
  ReportChromeClick(__func__, params.cmd, winsim::ToUtf8(page->GetName()), page->GetPagePath(), control);
  return 0;
}

}  // namespace TrelisInstaller
