// The files that the tool's sub-commands name on their command lines.
#pragma once

#include <filesystem>
#include <string>

namespace winsim::tool {

// The host path of a file argument: one that starts with a drive letter is a
// path on the machine ("C:\x.reg"; Z: is the host's own root), anything else
// a host path, relative to the current folder.
std::filesystem::path FileArgument(const std::string& text);

}  // namespace winsim::tool
