// The creator of a file or folder. A program running without elevation
// makes its files as the machine's standard user, and the user owns them; a
// file with no creator kept was made by the administrators or the system. The
// host keeps the creator with the entry itself, so it stays through renames
// and other names of the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace winsim::creator {

// Keeps the machine's standard user as the creator of the file or folder
// that the descriptor `fd` (not an O_PATH one) holds.
void KeepUser(int fd);
// The SID of the creator kept for the entry at `hostPath` (links followed);
// nothing when none is.
std::optional<std::wstring> Of(const std::filesystem::path& hostPath);

}  // namespace winsim::creator
