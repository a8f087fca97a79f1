// The record of an install under way, as Windows Installer keeps it in its
// "InProgress" key: written before the install's first change, naming the
// folder of its journal and backups, and removed in the registry transaction
// that commits the install. A record found by the next install means that the
// one before was killed: its changes are undone first.
#pragma once

#include <filesystem>
#include <string>

namespace winsim::msi {

class Messenger;

// The host folder of the journals, backups and staged files of installs.
std::filesystem::path RollbackFolder();

// Writes the record in a registry transaction of its own.
void RecordInstallInProgress(const std::wstring& productName, const std::filesystem::path& journalFolder);
// Removes the record; inside the transaction that commits the install, or after its rollback.
void ClearInstallInProgress();

// With the machine-wide install mutex held: undoes the changes of an install
// that was killed, removes what killed installs left in the rollback folder,
// and clears the record.
void UndoInterruptedInstall(Messenger& messenger);

}  // namespace winsim::msi
