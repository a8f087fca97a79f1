// The product's entry in the Windows list of installed programs, whose
// commands start the installer copy in the data folder, and the removal of
// everything that registers the product once its last module is gone.
#pragma once

#include <string>

namespace TrelisInstaller {

// Writes the uninstall entry when the installer copy exists; false when the
// copy is missing or a value of the entry cannot be written.
bool AddApplication();
// Writes DisplayVersion with this installer's version; with
// `onlyWhenPresent`, only over an existing value.
void SetDisplayVersion(bool onlyWhenPresent);
// Whether the installer's COM class is registered for elevation ("Enabled"
// under its Elevation key is a DWORD other than 0).
bool IsElevationEnabled();
// Deletes the entry and the installation key, unregisters the COM server,
// removes shortcuts and the .pdf association, archives the log files at
// Debug and deletes the data root. False when the entry stays (logged, and
// reported in the event log); the rest is done all the same.
bool RemoveApplication();
// At Trace or Debug, archives the log folder's files into
// "<folder>\Quorvel20.exe.logs.zip", which the next restart of Windows deletes.
void ZipLogs(const std::wstring& folder);

}  // namespace TrelisInstaller
