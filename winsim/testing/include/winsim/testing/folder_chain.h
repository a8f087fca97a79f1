// Folder trees deeper than the host's path limit, made on the host for tests
// and benchmarks through descriptors (the host's path calls refuse such paths).
#pragma once

#include <filesystem>
#include <string>

namespace winsim::testing {

// Makes `depth` nested folders named `name` in `folder` (made first when
// missing), with a file `fileName` holding "x" in each when one is named.
// Returns the host path of the deepest folder. Throws
// std::filesystem::filesystem_error when a folder or file cannot be made.
std::filesystem::path MakeFolderChain(const std::filesystem::path& folder, int depth, const std::string& name,
                                      const std::string& fileName = {});

}  // namespace winsim::testing
