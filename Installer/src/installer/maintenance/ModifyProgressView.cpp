/*
 * Starts the modify run each time the page is shown, provided the installer's signature check
 * passes; status texts, stopping and page changes come from the ProgressPageView base.
 */
#include "maintenance/ModifyProgressView.h"

namespace TrelisInstaller {

ModifyProgressView::ModifyProgressView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                                       std::shared_ptr<IPageSwitch> pages,
                                       std::shared_ptr<ISignatureCheck> signature)
    : ProgressPageView(pagePath, std::move(context), std::move(pages)), signature_(std::move(signature)) {}

void ModifyProgressView::OnShow() {
  FrameView::OnShow();
  if (signature_->CheckSignature()) presenter_->StartModifyThread();
}

}  // namespace TrelisInstaller
