// Whether the process runs elevated: what it writes in places users may
// change then needs a list of its own.
#pragma once

// True when this process runs with an administrator's full rights; false
// also when its token cannot be asked.
bool ProcessIsElevated();
