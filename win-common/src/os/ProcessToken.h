// The access token of the current process, for EnvironmentHolder.
#pragma once

#include <winsim/types.h>

namespace WinCommon {

// The process's own token with all access, or null when it cannot be opened.
HANDLE OpenCurrentProcessToken();
// Closes a token of OpenCurrentProcessToken; a null handle is left alone.
void CloseTokenHandle(HANDLE token);

}  // namespace WinCommon
