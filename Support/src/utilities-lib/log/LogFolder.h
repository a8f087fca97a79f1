// The folder the log files of a run are written in, opened once on the host
// and used only through that descriptor. Every user may change the log
// folder: it is reached from its drive's root one name at a time without
// following a link, so a link on the way is refused, and a folder someone
// swaps for a link later on is never followed (the files go on to land in
// the folder that was opened).
#pragma once

#include <string>

#include <winsim/path_at.h>

namespace Log {

// Opens the folder `folder` (a Windows path), creating the folders that are
// missing. Throws std::filesystem::filesystem_error when a folder on the way
// is a link or cannot be opened or made.
winsim::hostfile::Descriptor OpenLogFolder(const std::wstring& folder);

}  // namespace Log
