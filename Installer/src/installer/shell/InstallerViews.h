// The installer's views: its main frame, its tray view and its pages.
#pragma once

#include "controller/ViewTable.h"

namespace TrelisInstaller {

ViewTable InstallerViews();

}  // namespace TrelisInstaller
