// The views of a run that shows a popup before there is any main window (a
// damaged configuration at start-up): the process's view context, registered
// as the host of the popups.
#pragma once

#include <winsim/types.h>

namespace TrelisInstaller {

// The GUI loop, the page storage of `instance`'s resources and the
// localisers, for popups without a main frame.
void PreparePopupViews(HINSTANCE instance);

}  // namespace TrelisInstaller
