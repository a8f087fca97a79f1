// The page "repairing.htm": showing it starts the repair.
#pragma once

#include "maintenance/ProgressPageView.h"
#include "maintenance/RepairProgressPresenter.h"

namespace TrelisInstaller {

class RepairProgressView : public ProgressPageView<RepairProgressPresenter, IRepairProgressView> {
 public:
  using ProgressPageView::ProgressPageView;
  void OnShow() override {
    FrameView::OnShow();
    presenter_->StartRepairThread();
  }
};

}  // namespace TrelisInstaller
