// The installer's modal popups. Each builds its dialog on its page over the
// main frame (dimmed meanwhile), runs it on the calling thread until it
// closes, and answers what the user chose: 6 yes, 7 no, 8 close for the
// questions; 2 cancel, 12 force close for the force-close question; -1 when
// no button was used or the popup could not be shown (no popup host yet).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

// The main frame's overlay over its pages, when there is a main frame.
void SetMainWindowOverlay(bool on);

int ShowContinueInstallingPopup();
// Over the tray balloon when one is up, else centred on the monitor.
int ShowContinueInBackgroundPopup();
// The same; `asking` learns the question's window before it shows, for the
// balloon that closes it when the balloon itself goes.
int ShowContinueInBackgroundPopup(const std::function<void(HWND)>& asking);
int ShowContinueRemovingPopup();
int ShowContinueModifyingPopup();
int ShowContinueRepairingPopup();
int ShowExitSetupPopup();
int ShowForceClosePopup();
// The proxy test of the run's HTTP settings, until the user closes it.
void ShowTestingPopup();

// The message is markup: callers escape what they insert (EscapeMarkup).
// The simple popup informs (a folder refused, proxy settings not found) and
// is titled with the product's name; the common one reports a critical error.
void ShowSimpleErrorPopup(const std::wstring& message, bool fitToParent);
void ShowCommonErrorPopup(const std::wstring& message, bool fitToParent, bool hideMinimize);

// The fatal error dialog itself, without the once rule of ShowFatalErrorPopup.
void ShowFatalErrorDialog(const std::string& details, std::uint64_t errorCode);

}  // namespace TrelisInstaller
