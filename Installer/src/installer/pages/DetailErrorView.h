// The page "error-details.html": per module, the error that ended the work
// on it (the options' property named after the module); FINISH ends the run.
#pragma once

#include <memory>

#include "pages/FrameView.h"
#include "pages/IRunWindow.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IDetailErrorView {
 public:
  virtual ~IDetailErrorView() = default;
};

class DetailErrorPresenter : public WindowPresenter<IDetailErrorView> {};

class DetailErrorView : public FrameView<DetailErrorPresenter>, public IDetailErrorView {
 public:
  DetailErrorView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                  std::shared_ptr<IRunWindow> window);
  // Rebuilds the rows from the current properties; the texts go in as text.
  void OnShow() override;
  // FINISH: the cancel event "<page>/#finish", then the main window closes.
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  const std::shared_ptr<IRunWindow> window_;
};

}  // namespace TrelisInstaller
