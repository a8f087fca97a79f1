// The page "welcome.htm": the destination folder with its browser, the
// licence and privacy links, the way to the custom setup and NEXT, which
// asks the run to install. Over an installed product it shows the
// update text instead of the folder and the options.
#pragma once

#include <memory>
#include <mutex>

#include "pages/FrameView.h"
#include "pages/IPageSwitch.h"
#include "pages/IRunRequests.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IWelcomeView {
 public:
  virtual ~IWelcomeView() = default;
  virtual void SetInstallPath(const std::wstring& folder) = 0;
};

class WelcomePresenter : public WindowPresenter<IWelcomeView> {
 public:
  // Stores the view and shows it the install folder.
  void AttachView(IWelcomeView* view);
  // Lets the user choose the folder's parent; the folder is that parent with
  // the product's folder below it, taken only where the user may write and
  // where the product's files keep within MAX_PATH. A click while the
  // browser is open does nothing.
  void BrowseFolder();

 private:
  std::mutex browsing_;
};

class WelcomeView : public FrameView<WelcomePresenter>, public IWelcomeView {
 public:
  WelcomeView(const std::wstring& pagePath, GuiFramework::ViewContext context,
              std::shared_ptr<IPageSwitch> pages, std::shared_ptr<IRunRequests> requests);

  // The analytics' welcome mode, and the body's "mode": "update" over an
  // installed product, else "install".
  void OnShow() override;
  void InitializeComplete() override;
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

  void SetInstallPath(const std::wstring& folder) override;

 private:
  // NEXT: the installation request.
  void StartInstall();

  const std::shared_ptr<IPageSwitch> pages_;
  const std::shared_ptr<IRunRequests> requests_;
};

}  // namespace TrelisInstaller
