/*
 * Builds the bug report page on the popup host's context, runs it as a modal dialog with its
 * presenter and turns a negative result into a logged failure.
 */
#include "pages/BugReportPopup.h"

#include "log/Log.h"
#include "pages/BugReportPresenter.h"
#include "pages/HtmlDialog.h"
#include "pages/PopupHost.h"

namespace TrelisInstaller {

bool ShowBugReportPopup() {
  const auto host = GetPopupHost();
  if (!host) {
    LOG_INST(Error) << "The bug report page cannot be shown before the views are prepared";
    return false;
  }
  auto view = GuiFramework::MakeView<BugReportView>(std::wstring(L"ui/critical-error-popup.htm"),
                                                    host->GetViewContext());
  GuiFramework::HtmlDialog<IBugReportView, BugReportPresenter> dialog(nullptr, view.get(), view);
  view.reset();
  if (dialog.Show() >= 0) return true;
  LOG_INST(Error) << "The bug report page could not be shown";
  // Must run before the presenter is destroyed, because its destructor otherwise cleans up the
  // dump.
  dialog.GetPresenter()->KeepDump();
  return false;
}

}  // namespace TrelisInstaller
