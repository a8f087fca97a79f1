// Removal of a host folder with everything below it, walked through
// descriptors.
#pragma once

#include <filesystem>

namespace winsim::msi {

// Removes `folder` and everything in it. Each entry is unlinked by its name
// in its open parent, as the listing typed it, with no look at its status; a
// link is removed, never followed. False when something is left.
bool RemoveFolderTree(const std::filesystem::path& folder);

}  // namespace winsim::msi
