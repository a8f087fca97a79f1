/*
 * Moves the run between the main window and the notification area, through the frame and tray view
 * in the shared state.
 */
#include "controller/TrayAndWindow.h"

#include <winsim/user.h>

#include "l10n/Localizer.h"
#include "pages/IMainFarme.h"
#include "tray/TrayView.h"

namespace TrelisInstaller {

void GoToTray(const ControllerState& state) {
  // Both are needed before anything changes: hiding the window without an icon would leave the run
  // out of sight.
  if (!state.trayView || !state.mainFrame) return;
  state.mainFrame->SetVisible(false);
  state.trayView->IconShown = true;
  state.trayView->NotifyIcon(NIM_ADD);
}

void RemoveTrayIcon(const ControllerState& state) {
  if (!state.trayView) return;
  state.trayView->NotifyIcon(NIM_DELETE);
  state.trayView->IconShown = false;
}

void RestoreFromTray(const ControllerState& state) {
  if (!state.mainFrame) return;
  if (const HWND balloon = state.mainFrame->GetBalloonWindow(); IsWindow(balloon)) {
    // Posted, not sent, so this goes on without waiting for the balloon to close.
    PostMessageW(balloon, WM_CLOSE, 0, 0);
    RemoveTrayIcon(state);
  }
  state.mainFrame->SetVisible(true);
  const HWND window = state.mainFrame->GetWindow();
  // Topmost and straight back lifts the window over the others without pinning it there.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void ShowTrayBalloon(const ControllerState& state, const std::wstring& message) {
  if (!state.trayView) return;
  state.trayView->ShowBalloon(std::wstring(L"Quorvel 20") + __getttext_translate(L" Installer"), message);
}

void DisableCloseButton(const ControllerState& state) {
  if (state.mainFrame) state.mainFrame->EnableCloseButton(false);
}

}  // namespace TrelisInstaller
