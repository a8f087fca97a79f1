// The page "removing-finished.htm" after a removal: FINISH hides the main
// window, opens the uninstall web page when the removal came from the pages
// and the product's settings allow it, records the end and closes the window.
#pragma once

#include <memory>
#include <string>

#include "pages/FrameView.h"
#include "pages/IRunWindow.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IUninstallCompletedView {
 public:
  virtual ~IUninstallCompletedView() = default;
};

class UninstallCompletedPresenter : public WindowPresenter<IUninstallCompletedView> {
 public:
  // The uninstall web page, unless a "#" mark other than 1 names a value of
  // HKLM "<product key>\Settings" (the 64-bit view on a 64-bit Windows).
  void OpenUninstallLink();
};

class UninstallCompletedView : public FrameView<UninstallCompletedPresenter>, public IUninstallCompletedView {
 public:
  UninstallCompletedView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                         std::shared_ptr<IRunWindow> window);
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  void Finish();

  const std::shared_ptr<IRunWindow> window_;
};

}  // namespace TrelisInstaller
