// The access list of files that every user of the machine shares (the
// installed configuration, the log, the analytics backup): one protected
// entry that lets Everyone read and write the file's data. Nobody but the
// owner and the administrators may delete the file or change its owner or
// access list.
#pragma once

#include <winsim/types.h>

// Applies the list to the file or folder that a handle opened with WRITE_DAC
// holds, whatever stands at its name by now; false with the last error set
// when the list cannot be applied.
bool GrantEveryoneAccess(HANDLE file);
