// The page "modifing.htm": showing it starts the modification, once the
// installer's own signature is known to verify.
#pragma once

#include "maintenance/ModifyProgressPresenter.h"
#include "maintenance/ProgressPageView.h"

namespace TrelisInstaller {

class ModifyProgressView : public ProgressPageView<ModifyProgressPresenter, IModifyProgressView> {
 public:
  using ProgressPageView::ProgressPageView;
  // A broken signature ends the run on "interrupted.htm" before anything is changed.
  void OnShow() override;
};

}  // namespace TrelisInstaller
