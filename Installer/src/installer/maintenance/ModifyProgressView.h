// The page "modifing.htm": showing it starts the modification, once the
// installer's own signature is known to verify.
#pragma once

#include <memory>

#include "maintenance/ModifyProgressPresenter.h"
#include "maintenance/ProgressPageView.h"
#include "pages/ISignatureCheck.h"

namespace TrelisInstaller {

class ModifyProgressView : public ProgressPageView<ModifyProgressPresenter, IModifyProgressView> {
 public:
  ModifyProgressView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                     std::shared_ptr<IPageSwitch> pages, std::shared_ptr<ISignatureCheck> signature);
  // A broken signature ends the run on "interrupted.htm" before anything is changed.
  void OnShow() override;

 private:
  const std::shared_ptr<ISignatureCheck> signature_;
};

}  // namespace TrelisInstaller
