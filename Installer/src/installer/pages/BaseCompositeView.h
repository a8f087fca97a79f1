// TrelisInstaller::BaseCompositeView: the main window's composite view. It
// remembers the page shown last and reports clicks on the window's chrome
// (everything outside the pages' frame container) for that page.
#pragma once

#include <mutex>
#include <string>

#include <boost/weak_ptr.hpp>

#include "views/HtmlCompositeView.h"

namespace TrelisInstaller {

class BaseCompositeView : public GuiFramework::HtmlCompositeView {
 public:
  BaseCompositeView(const std::wstring& pagePath, const GuiFramework::ViewContext& context);

  // Records the view as the current page, then shows it (from any thread).
  void ShowView(boost::shared_ptr<GuiFramework::HtmlFrameView> view) override;
  // The page shown last; empty when none or when it is gone.
  boost::shared_ptr<GuiFramework::HtmlFrameView> GetCurrentView();

 protected:
  // Reports BUTTON_CLICK and HYPERLINK_CLICK outside ".frame-container";
  // always answers 0.
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  std::mutex currentMutex_;
  boost::weak_ptr<GuiFramework::HtmlFrameView> current_;
};

}  // namespace TrelisInstaller
