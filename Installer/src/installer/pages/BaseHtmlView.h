// TrelisInstaller::BaseHtmlView: the base of the installer's dialog views. It
// carries the name that the dialog's click lines and analytics give it
// ("CommonError", "ConfirmExit", ...).
#pragma once

#include <string>

#include "views/HtmlView.h"

namespace TrelisInstaller {

class BaseHtmlView : public GuiFramework::HtmlView {
 public:
  // Creates the window and loads the page.
  BaseHtmlView(const std::wstring& pagePath, const std::string& viewName, GuiFramework::ViewContext context);

  const std::string& GetViewName() const { return viewName_; }

 protected:
  // Click bookkeeping; answers 0 (not handled). A derived view calls it first
  // and answers 1 at once when it answers anything else.
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  std::string viewName_;
};

}  // namespace TrelisInstaller
