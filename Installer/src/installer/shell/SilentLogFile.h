// The file that "/log" names: one text, written whole, no line end and no
// byte-order mark; ASCII comes out byte for byte, other characters as UTF-8.
#pragma once

#include <string>

#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

// Writes `text`, the reason of the silent run's end `code`, into the "/log"
// file. Nothing without "/log". Where the run asked for the file but it
// cannot be written ("/log" without a value, a folder that is not there, a
// full drive), the reason, its `cause` when given and the code go into a
// record of the event log instead (source "Quorvel 20 Installer"; an Error
// record for a failure, Information otherwise), and the product's log says
// why.
void WriteSilentLogFile(const std::wstring& text, InstallerExitCode code, const std::wstring& cause = L"");

}  // namespace TrelisInstaller
