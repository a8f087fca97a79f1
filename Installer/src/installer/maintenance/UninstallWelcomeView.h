// The maintenance welcome page "uninstall-welcome.htm", the first page when
// the product is installed: repair, modify or remove. A click records the
// run's mode, sets the options' extra mode where the flow needs it and shows
// the flow's first page.
#pragma once

#include <memory>
#include <string>

#include "pages/FrameView.h"
#include "pages/IPageSwitch.h"
#include "pages/ISignatureCheck.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IUninstallWelcomeView {
 public:
  virtual ~IUninstallWelcomeView() = default;
};

class UninstallWelcomePresenter : public WindowPresenter<IUninstallWelcomeView> {};

class UninstallWelcomeView : public FrameView<UninstallWelcomePresenter>, public IUninstallWelcomeView {
 public:
  UninstallWelcomeView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                       std::shared_ptr<IPageSwitch> pages, std::shared_ptr<ISignatureCheck> signature);
  // The welcome mode when the run has none; the configuration-changed state
  // ends after the current message.
  void OnShow() override;
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  void Remove();
  // The modify flow runs the installer's own packages: a broken signature
  // stops it before anything is recorded.
  void Modify();
  void Repair();

  const std::shared_ptr<IPageSwitch> pages_;
  const std::shared_ptr<ISignatureCheck> signature_;
};

}  // namespace TrelisInstaller
