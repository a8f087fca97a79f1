/*
 * Answers a left click on the tray icon by bringing forward the window, an open balloon or a new
 * one, in that order of preference.
 */
#include "pages/InstallerTrayView.h"

#include <winsim/user.h>

#include "pages/IMainFarme.h"
#include "pages/PopupHost.h"

namespace TrelisInstaller {
namespace {

std::shared_ptr<IMainFarme> MainFrame() {
  const auto host = GetPopupHost();
  return host ? host->GetMainFrame() : nullptr;
}

}  // namespace

void InstallerTrayView::OnTrayNotify(LPARAM message) {
  const auto frame = MainFrame();
  if (!frame || message != WM_LBUTTONDOWN) return;
  const HWND balloon = frame->GetBalloonWindow();
  if (RestoreMainWindow) {
    ShowWindow(frame->GetWindow(), SW_SHOW);
  } else if (balloon && IsWindow(balloon)) {
    // The handle can outlast its balloon, hence the IsWindow test before it is used.
    SetForegroundWindow(balloon);
  } else {
    // Does not return until the new balloon closes, as the main frame shows it modally.
    frame->ShowBalloon(Balloon_t::Progress);
  }
}

void InstallerTrayView::LeaveTray() {
  NotifyIcon(NIM_DELETE);
  IconShown = false;
  if (const auto frame = MainFrame()) frame->SetVisible(true);
}

}  // namespace TrelisInstaller
