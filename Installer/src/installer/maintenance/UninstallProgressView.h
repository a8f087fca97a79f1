// The removal progress page "removing.htm": its status line, running bar and
// cancel button. Showing the page starts the removal; the cancel button and
// the main window's stop end it. Calls of the worker are re-posted to the GUI
// thread, where they find the view only while it exists.
#pragma once

#include <memory>
#include <string>

#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include "maintenance/UninstallProgressPresenter.h"
#include "pages/FrameView.h"
#include "pages/IPageSwitch.h"
#include "pages/IRunWindow.h"
#include "pages/MaintenanceViews.h"

namespace TrelisInstaller {

class UninstallProgressView : public FrameView<UninstallProgressPresenter>,
                              public IUninstallProgressView,
                              public IMainFarmeSubViewStoppable,
                              public boost::enable_shared_from_this<UninstallProgressView> {
 public:
  UninstallProgressView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                        std::shared_ptr<IPageSwitch> pages, std::shared_ptr<IRunWindow> window);
  ~UninstallProgressView() override;

  void OnShow() override;
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

  void SetInstallingText(const std::wstring& text) override;
  void HideCancelButton() override;
  void ShowPage(const std::string& page) override;
  void Stop() override;
  void StartRemoval() override;
  void Interrupt() override;

 private:
  const std::shared_ptr<IPageSwitch> pages_;

  // Runs `call` on the view on the GUI thread after the current message, while the view exists.
  template <class Call>
  void Post(Call call) {
    BeginInvoke([weak = weak_from_this(), call] {
      if (const auto view = weak.lock()) call(*view);
    });
  }
};

}  // namespace TrelisInstaller
