// Input idle of a process (user.h's companion): a process is idle once one
// of its threads first waits in GetMessageW.
#pragma once

#include <winsim/types.h>

// 0 once the process waited for messages (also before the call),
// WAIT_TIMEOUT after `milliseconds`, WAIT_FAILED for a bad handle or a
// process that ended without.
DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds);
