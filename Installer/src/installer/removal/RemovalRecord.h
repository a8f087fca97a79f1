// The record of an earlier edition's removal under way: written before
// anything of the edition is stopped or uninstalled and deleted once its
// clean-up has ended, so that a run ended in between (killed, a lost power)
// leaves the edition for the next search to find and the next removal to
// finish, with the install locations that Windows Installer no longer knows.
// HKLM "Software\Quorvel 20\Earlier Editions\<main module's upgrade code>".
#pragma once

#include <string>
#include <vector>

#include "removal/EditionTable.h"

namespace RemovalTool {

// Records the removal with the edition's install locations. A record that
// cannot be written is no reason to keep the edition: failures are ignored.
void RecordRemovalStarted(const EditionData& edition, const std::vector<std::wstring>& installLocations);
// Whether a removal of the edition was started and has not ended.
bool IsRemovalUnfinished(const EditionData& edition);
// The recorded install locations that still pass EditionInstallLocation's
// checks; none without a record.
std::vector<std::wstring> RecordedInstallLocations(const EditionData& edition);
// Deletes the record, and the records' key when it was the last; failures
// are ignored.
void RecordRemovalFinished(const EditionData& edition);

}  // namespace RemovalTool
