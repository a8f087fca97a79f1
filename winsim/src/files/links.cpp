// Symbolic links and folder junctions, kept as host symbolic links with their
// Windows kind as machine metadata.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "files_internal.h"

namespace winsim::files::detail {
namespace {

// Creates the host link first and records its Windows kind after it. An absolute target is stored
// as its host path; a relative one only has its separators turned, so ..\data\a.txt becomes
// ../data/a.txt and is still read from the link's own folder.
bool MakeLink(std::wstring_view link, std::wstring_view target, DWORD tag, bool directory) {
  const auto linkHost = Resolve(link);
  if (!linkHost) return false;
  if (WriteDenied(link)) return false;
  fs::path targetHost;
  if (winpath::IsAbsolute(target)) {
    const auto resolved = Resolve(target);
    if (!resolved) return false;
    targetHost = *resolved;
  } else {
    std::string relative = ToUtf8(target);
    for (char& c : relative)
      if (c == '\\') c = '/';
    targetHost = relative;
  }
  MachineLock lock;
  const hostfile::PathAt at(*linkHost);
  if (!at.ok() || ::symlinkat(targetHost.c_str(), at.dir(), at.name()) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    return FailWithErrno(errno, *linkHost);
  }
  Metadata meta;
  meta.reparseTag = tag;
  meta.directoryLink = directory;
  meta.creator = CreatorOfNewLink();
  // Also drops entries below this path, left from a folder that once stood here; WriteMetadata
  // replaces just the path's own entry.
  ForgetMetadata(*linkHost);
  WriteMetadata(*linkHost, meta);
  return true;
}

}  // namespace
}  // namespace winsim::files::detail

using namespace winsim::files::detail;

BOOLEAN CreateSymbolicLinkW(LPCWSTR symlinkFileName, LPCWSTR targetFileName, DWORD flags) {
  if (!symlinkFileName || !targetFileName || !*targetFileName) return Fail(ERROR_INVALID_PARAMETER);
  // A caller who is not an administrator has to ask for unprivileged creation with the flag.
  if (!winsim::Machine::Current().IsAdmin() && !(flags & SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return Fail(ERROR_PRIVILEGE_NOT_HELD);
  return MakeLink(symlinkFileName, targetFileName, IO_REPARSE_TAG_SYMLINK,
                  (flags & SYMBOLIC_LINK_FLAG_DIRECTORY) != 0)
             ? TRUE
             : FALSE;
}

namespace winsim::files {

bool CreateJunction(std::wstring_view linkPath, std::wstring_view targetPath) {
  // Unlike a symbolic link, a junction cannot have a relative target.
  if (!winpath::IsAbsolute(targetPath)) return detail::Fail(ERROR_INVALID_PARAMETER);
  return detail::MakeLink(linkPath, targetPath, IO_REPARSE_TAG_MOUNT_POINT, true);
}

// Gives nothing unless the metadata holds both a reparse tag and a creator, so ordinary files and
// links without a recorded creator yield nullopt.
std::optional<std::wstring> CreatorOfLink(const std::filesystem::path& hostPath) {
  detail::MachineLock lock;
  const detail::Metadata meta = detail::ReadMetadata(hostPath);
  if (!meta.reparseTag || !meta.creator) return std::nullopt;
  return FromUtf8(*meta.creator);
}

}  // namespace winsim::files
