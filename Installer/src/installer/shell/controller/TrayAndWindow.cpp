// The controller's tray and window operations: a run that goes on in the
// notification area and comes back from it.
#include <winsim/user.h>

#include "controller/ViewHolderImpl.h"
#include "l10n/Localizer.h"
#include "pages/IMainFarme.h"
#include "tray/TrayView.h"

void ViewHolderImpl::GoToTray() {
  if (!m_TrayView || !m_MainFrame) return;
  m_MainFrame->SetVisible(false);
  m_TrayView->IconShown = true;
  m_TrayView->NotifyIcon(NIM_ADD);
}

void ViewHolderImpl::RemoveTrayIcon() {
  if (!m_TrayView) return;
  m_TrayView->NotifyIcon(NIM_DELETE);
  m_TrayView->IconShown = false;
}

void ViewHolderImpl::RestoreFromTray() {
  if (!m_MainFrame) return;
  if (const HWND balloon = m_MainFrame->GetBalloonWindow(); IsWindow(balloon)) {
    PostMessageW(balloon, WM_CLOSE, 0, 0);
    RemoveTrayIcon();
  }
  m_MainFrame->SetVisible(true);
  const HWND window = m_MainFrame->GetWindow();
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void ViewHolderImpl::ShowTrayBalloon(const std::wstring& message) {
  if (!m_TrayView) return;
  m_TrayView->ShowBalloon(std::wstring(L"Quorvel 20") + __getttext_translate(L" Installer"), message);
}

void ViewHolderImpl::DisableCloseButton() {
  if (m_MainFrame) m_MainFrame->EnableCloseButton(false);
}
