// The access list of files that every user of the machine shares (the
// installed configuration, the log, the analytics backup): one protected
// entry that lets Everyone read and write the file's data. Nobody but the
// owner and the administrators may delete the file or change its owner or
// access list.
#pragma once

#include <string>

#include <winsim/types.h>

// Applies the list to an existing file or folder (a Windows path). Reports
// only through the thread's last-error value: the result of applying the list,
// or ERROR_ACCESS_DENIED when the path or a folder on it below the common
// application data folder is a link or junction. A path that does not exist
// is left alone.
void GrantEveryoneAccess(const std::wstring& path);
// The same list for the file a handle opened with WRITE_DAC holds, whatever
// stands at its name by now; false with the last error set when the list
// cannot be applied.
bool GrantEveryoneAccess(HANDLE file);
