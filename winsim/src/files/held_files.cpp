/*
 * Tells for a list of files which ones an open handle keeps from being written, because it does
 * not share writing. Both overloads take MachineLock and read the open records once, then test
 * each path against that snapshot.
 */
#include <winsim/held_files.h>

#include <sys/stat.h>

#include "files_internal.h"

namespace winsim::files {

namespace {

bool Held(const detail::OpenHandles& handles, const std::filesystem::path& host) {
  // The handles first: a file that no handle holds needs no look at the disk.
  struct stat st;
  return !handles.Allows(detail::MetadataKey(host), detail::kWriteAccess, detail::kShareAll) &&
         ::stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<bool> HeldAgainstWriting(const std::vector<std::wstring>& windowsPaths) {
  std::vector<bool> held;
  held.reserve(windowsPaths.size());
  detail::MachineLock lock;
  const detail::OpenHandles handles;
  for (const std::wstring& path : windowsPaths) {
    const auto host = detail::Resolve(path);
    // A path that does not resolve counts as not held, so that results stay at the same index as
    // their paths.
    held.push_back(host && Held(handles, *host));
  }
  return held;
}

std::vector<bool> HeldAgainstWriting(const std::vector<std::filesystem::path>& hostPaths) {
  std::vector<bool> held;
  held.reserve(hostPaths.size());
  detail::MachineLock lock;
  const detail::OpenHandles handles;
  for (const std::filesystem::path& host : hostPaths) held.push_back(Held(handles, host));
  return held;
}

}  // namespace winsim::files
