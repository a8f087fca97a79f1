// The mode of the application's update request ("/app-update=N").
#pragma once

#include <string>

namespace TrelisInstaller {

// An unsigned decimal number; 0 for text that does not start with one or does not fit.
unsigned ParseAppUpdateMode(const std::wstring& text);
// Whether the mode asks for an update in the background, without a window.
bool IsBackgroundUpdateMode(unsigned mode);

}  // namespace TrelisInstaller
