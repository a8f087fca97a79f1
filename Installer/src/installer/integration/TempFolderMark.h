// The mark the installer leaves in each temporary folder it makes. A clean-up
// deletes a temporary folder only when the mark is in it: a folder that a
// variable or a link made look like one of the installer's (the application's
// folder, the data folder, a user's own) holds no mark and stays.
#pragma once

#include <vector>

#include "fs/FolderHandle.h"

namespace TrelisInstaller {

// The mark's file name.
inline constexpr wchar_t kTempFolderMark[] = L"Quorvel20.mark";

// Leaves the mark in `folder` when it is not there yet: an empty file,
// created through the folder's handle where nothing stands. Throws
// FileLayerError when it cannot be made.
void MarkTempFolder(const FSUtilBase::FolderHandle& folder);

// Whether a folder's entries hold the mark as a plain file (a folder or a
// link of its name is no mark).
bool HoldsTempFolderMark(const std::vector<FSUtilBase::FolderHandle::Entry>& entries);

}  // namespace TrelisInstaller
