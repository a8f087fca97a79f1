// The page "removing-start.htm": the last confirmation before the product is
// removed. NEXT makes the run a removal and goes on to the removal (through
// the close-applications page when applications must close first); CANCEL
// returns to the installation manager.
#pragma once

#include <memory>

#include "pages/FrameView.h"
#include "pages/IPageSwitch.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IUninstallStartView {
 public:
  virtual ~IUninstallStartView() = default;
};

class UninstallStartPresenter : public WindowPresenter<IUninstallStartView> {};

class UninstallStartView : public FrameView<UninstallStartPresenter>, public IUninstallStartView {
 public:
  UninstallStartView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                     std::shared_ptr<IPageSwitch> pages);
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  const std::shared_ptr<IPageSwitch> pages_;
};

}  // namespace TrelisInstaller
