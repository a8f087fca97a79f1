// The page "modifing.htm": showing it starts the modification.
#pragma once

#include "maintenance/ModifyProgressPresenter.h"
#include "maintenance/ProgressPageView.h"

namespace TrelisInstaller {

class ModifyProgressView : public ProgressPageView<ModifyProgressPresenter, IModifyProgressView> {
 public:
  using ProgressPageView::ProgressPageView;
  void OnShow() override {
    FrameView::OnShow();
    presenter_->StartModifyThread();
  }
};

}  // namespace TrelisInstaller
