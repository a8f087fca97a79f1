#include "shell/CrashReportPage.h"

#include "controller/ViewHolderImpl.h"
#include "crash/ReportPage.h"
#include "pages/BugReportPopup.h"
#include "pages/IMainFarme.h"

namespace TrelisInstaller {
namespace {

// Runs on a failing thread: asks only what the controller already holds.
bool IsInterfaceUp() {
  if (!ViewHolderImpl::IsGuiInitialized()) return false;
  try {
    ViewHolderImpl* controller = ViewHolderImpl::Instance();
    return controller->GetGuiLoop() && controller->GetMainFrame();
  } catch (...) {
    // The controller went meanwhile.
    return false;
  }
}

}  // namespace

void RegisterCrashReportPage() {
  SetHtmlReportPage({&IsInterfaceUp, &ShowBugReportPopup});
}

}  // namespace TrelisInstaller
