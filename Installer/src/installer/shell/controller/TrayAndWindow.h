// The controller's tray and window operations on the shared state: a run
// that goes on in the notification area and comes back from it. Each does
// nothing while the window or the tray view it needs is missing.
#pragma once

#include <string>

#include "controller/ControllerState.h"

namespace TrelisInstaller {

// The main window hidden, the icon added.
void GoToTray(const ControllerState& state);
void RemoveTrayIcon(const ControllerState& state);
// The main window back in front, the balloon and the icon gone.
void RestoreFromTray(const ControllerState& state);
// The tray balloon with the product's name and `message` as its title.
void ShowTrayBalloon(const ControllerState& state, const std::wstring& message);
void DisableCloseButton(const ControllerState& state);

}  // namespace TrelisInstaller
