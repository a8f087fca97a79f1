// File operations deferred to the next restart, kept where Windows keeps them:
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager "PendingFileRenameOperations".
#pragma once

#include <winsim/types.h>

namespace winsim::files::detail {

// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT.
BOOL ScheduleAtRestart(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);

}  // namespace winsim::files::detail
