/*
 * Passes a balloon request on to the main window, and does nothing when the host or frame is null.
 */
#include "maintenance/MainFrameBalloon.h"

#include "pages/IMainFarme.h"
#include "pages/PopupHost.h"

namespace TrelisInstaller {

void ShowMainFrameBalloon(Balloon_t type) {
  const auto host = GetPopupHost();
  if (const auto frame = host ? host->GetMainFrame() : nullptr) frame->ShowBalloon(type);
}

}  // namespace TrelisInstaller
