// The main window's balloon, asked for by a maintenance flow that failed or
// was cancelled.
#pragma once

#include "pages/Balloon.h"

namespace TrelisInstaller {

// Nothing while the run has no main window.
void ShowMainFrameBalloon(Balloon_t type);

}  // namespace TrelisInstaller
