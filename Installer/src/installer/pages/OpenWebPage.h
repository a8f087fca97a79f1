// Opening a web page in the user's browser from an installer that may run
// elevated: only absolute http and https addresses are opened, and through
// the desktop shell as the desktop's user, never with this process's rights.
#pragma once

#include <string>

namespace TrelisInstaller {

// True for "http://" or "https://" (any letter case) followed by a host,
// without blanks, control characters or double quotes (the address ends up
// in the command line of the program registered for the scheme).
bool IsOpenableWebAddress(const std::wstring& address);

// Opens the address as the desktop's user. Anything but an openable address
// opens nothing and writes a Warning, as does a failure of the shell.
void OpenWebPage(const std::wstring& address);

}  // namespace TrelisInstaller
