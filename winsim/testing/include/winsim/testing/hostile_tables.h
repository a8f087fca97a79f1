// The hostile shapes of a package's tables, for every reader of a package:
// rows that pass a per-row check and run away only together.
//
//   const std::string table = exported + ParentFirstDirectoryChain("INSTALL_FOLDER", 20000, "a");
//   // import `table` as the package's Directory table (msibuild -i)
#pragma once

#include <cstddef>
#include <string>

namespace winsim::testing {

// Directory rows in the archive form of a table (tab-separated, CRLF-ended):
// `count` folders named `name`, "d0" below `parent` and each further one below
// the one before it, every row listed after its parent's, so a reader that
// remembers what it resolved reaches each row one level down.
inline std::string ParentFirstDirectoryChain(const std::string& parent, std::size_t count,
                                             const std::string& name) {
  std::string rows;
  std::string above = parent;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = "d" + std::to_string(i);
    rows += id + "\t" + above + "\t" + name + "\r\n";
    above = id;
  }
  return rows;
}

}  // namespace winsim::testing
