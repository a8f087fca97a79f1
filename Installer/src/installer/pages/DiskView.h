// The page "free-disk-space.htm": the machine's fixed drives with their size,
// their free space and the space the chosen modules need; BACK returns to the
// page it was opened from.
#pragma once

#include <memory>

#include "pages/FrameView.h"
#include "pages/IPageSwitch.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IDiskView {
 public:
  virtual ~IDiskView() = default;
};

class DiskPresenter : public WindowPresenter<IDiskView> {};

class DiskView : public FrameView<DiskPresenter>, public IDiskView {
 public:
  DiskView(const std::wstring& pagePath, GuiFramework::ViewContext context,
           std::shared_ptr<IPageSwitch> pages);

  // Builds the table anew.
  void OnShow() override;
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  void BuildDriveTable();

  const std::shared_ptr<IPageSwitch> pages_;
};

}  // namespace TrelisInstaller
