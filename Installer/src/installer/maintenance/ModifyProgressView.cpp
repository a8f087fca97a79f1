#include "maintenance/ModifyProgressView.h"

#include "controller/FirstPage.h"

namespace TrelisInstaller {

void ModifyProgressView::OnShow() {
  FrameView::OnShow();
  if (IsSignatureValid()) presenter_->StartModifyThread();
}

}  // namespace TrelisInstaller
