// The folders that hold the installers of the self-update chain: the
// installer's temporary folder (GetInstallerTempDir), a folder per version,
// and a new folder per copy named by a GUID. Run elevated, the temporary
// folder is the product's own, and it and the copy's folder are for SYSTEM
// and the administrators only, so that no unelevated process can change what
// the elevated one starts.
#pragma once

#include <string>

#include "fs/FolderHandle.h"

namespace TrelisInstaller {

// Makes "<temporary folder>\<version>\<new GUID>" afresh (a folder already
// standing there is refused) and answers it opened, so that the step works in
// it through its handle whatever is put at its path later. The temporary
// folder carries the installer's mark, so that the clean-up takes it. Throws
// std::system_error with the Windows error, std::runtime_error when a folder
// cannot be restricted.
FSUtilBase::FolderHandle MakeTempCopyFolder(const std::wstring& version);

}  // namespace TrelisInstaller
