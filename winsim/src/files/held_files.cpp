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
    struct stat st;
    held.push_back(host && ::stat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
                   !handles.Allows(detail::MetadataKey(*host), detail::kWriteAccess, detail::kShareAll));
  }
  return held;
}

}  // namespace winsim::files
