// The installer's pages as the build ships them, for tests that load them.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <winsim/text.h>

namespace TrelisInstaller::testing {

// The pages as the build embeds them, by their paths under the resources (ui/...).
inline void LoadShippedPages(std::map<std::wstring, std::string>& files) {
  const std::filesystem::path root(RESOURCES_DIR);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "ui")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[winsim::FromUtf8(std::filesystem::relative(entry.path(), root).generic_string())] = bytes.str();
  }
}

}  // namespace TrelisInstaller::testing
