// Files that open handles keep from being written, asked about many files at
// once: the machine's open handles are read a single time for all of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace winsim::files {

// For each Windows path, whether a handle open on the machine (in any of its
// processes) refuses to share writing: opening that file for writing while
// sharing everything would fail with ERROR_SHARING_VIOLATION. A path that names
// no file of the machine (missing, a folder, on no drive) is not held.
std::vector<bool> HeldAgainstWriting(const std::vector<std::wstring>& windowsPaths);
// The same for files named by the host paths that ResolveHostPath gave for them.
std::vector<bool> HeldAgainstWriting(const std::vector<std::filesystem::path>& hostPaths);

}  // namespace winsim::files
