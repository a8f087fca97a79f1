// The check that comes before the elevated installer creates or writes
// anything in a folder that every user may change (the product's data folder
// and its log folder): a link or junction planted on the way would send the
// write to another place, a system folder for instance.
#pragma once

#include <string>

// True when the path (a Windows path) passes through a link or junction below
// the common application data folder (below the drive root for a path outside
// it), the last component included. Components that do not exist yet pass.
bool PassesThroughLink(const std::wstring& path);
