// The last pages of a successful modification ("modyfing-finished.htm") and
// repair ("repairing-finished.htm"): RUN starts the product application again
// and ends the installer.
#pragma once

#include <memory>

#include "pages/FrameView.h"
#include "pages/IRunWindow.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

// "#run": the product application restarted (a running one asked to close
// first), then the run's main window closes.
BOOL HandleCompletedPageEvent(html::BehaviorEventParams& params, IRunWindow& window);

class IModifyCompletedView {
 public:
  virtual ~IModifyCompletedView() = default;
};
class ModifyCompletedPresenter : public WindowPresenter<IModifyCompletedView> {};

class ModifyCompletedView : public FrameView<ModifyCompletedPresenter>, public IModifyCompletedView {
 public:
  ModifyCompletedView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                      std::shared_ptr<IRunWindow> window);
  BOOL HandleEvent(html::Element*, html::BehaviorEventParams& params) override {
    return HandleCompletedPageEvent(params, *window_);
  }

 private:
  const std::shared_ptr<IRunWindow> window_;
};

class IRepairCompletedView {
 public:
  virtual ~IRepairCompletedView() = default;
};
class RepairCompletedPresenter : public WindowPresenter<IRepairCompletedView> {};

class RepairCompletedView : public FrameView<RepairCompletedPresenter>, public IRepairCompletedView {
 public:
  RepairCompletedView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                      std::shared_ptr<IRunWindow> window);
  BOOL HandleEvent(html::Element*, html::BehaviorEventParams& params) override {
    return HandleCompletedPageEvent(params, *window_);
  }

 private:
  const std::shared_ptr<IRunWindow> window_;
};

}  // namespace TrelisInstaller
