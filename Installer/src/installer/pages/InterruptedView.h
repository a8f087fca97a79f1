// The page "interrupted.htm": the run was stopped; FINISH ends it.
#pragma once

#include "pages/FrameView.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IInterruptedView {
 public:
  virtual ~IInterruptedView() = default;
};

class InterruptedPresenter : public WindowPresenter<IInterruptedView> {
 public:
  // Starts the product application again when this run found it running,
  // then closes the main window, which ends the run.
  void OnFinish();
};

class InterruptedView : public FrameView<InterruptedPresenter>, public IInterruptedView {
 public:
  InterruptedView(const std::wstring& pagePath, GuiFramework::ViewContext context);
  // A removal run collapses "#system-mod".
  void OnShow() override;
  // FINISH: the cancel event "<page>/#finish", then OnFinish.
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;
};

}  // namespace TrelisInstaller
