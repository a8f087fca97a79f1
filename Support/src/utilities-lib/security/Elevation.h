// Whether the running process holds an administrator's full rights: the
// places it may start from and delete in depend on it.
#pragma once

// True when this process runs elevated; false when that cannot be read.
bool IsElevated();
