#include <winsim/held_files.h>

#include <sys/stat.h>

#include "files_internal.h"

namespace winsim::files {

std::vector<bool> HeldAgainstWriting(const std::vector<std::wstring>& windowsPaths) {
  std::vector<bool> held;
  held.reserve(windowsPaths.size());
  detail::MachineLock lock;
  const detail::OpenHandles handles;
  for (const std::wstring& path : windowsPaths) {
    const auto host = detail::Resolve(path);
    // The handles first: a file that no handle holds needs no look at the disk.
    struct stat st;
    held.push_back(host &&
                   !handles.Allows(detail::MetadataKey(*host), detail::kWriteAccess, detail::kShareAll) &&
                   ::stat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode));
  }
  return held;
}

}  // namespace winsim::files
