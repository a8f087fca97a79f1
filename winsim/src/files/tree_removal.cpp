// Removal of a folder with everything in it as one call, walked through
// descriptors: any depth, and the machine's state (metadata, open handles,
// running programs) read once for the whole tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "file_object.h"
#include "files_internal.h"
#include "tree_walk.h"

namespace winsim::files::detail {
namespace {

class TreeRemoval {
 public:
  TreeRemoval(std::wstring_view folder, std::string key)
      : folder_(folder),
        key_(std::move(key)),
        denials_(Machine::Current().Setting("/failures/files").has_value()) {}

  // Removes what is below the folder, then the folder.
  bool Run(std::wstring* failed) {
    TreeWalk walk(key_);
    if (!Walk(walk, failed)) return false;
    const hostfile::PathAt root(key_);
    if (!root.ok()) return Failed(ErrorFromErrno(errno, key_), failed);
    return Removed(root.dir(), root.name(), failed);
  }

  // The same for the folder `name` of the open folder `dir`: nothing on the
  // way to it is resolved again, and a link at its name is not followed.
  bool RunAt(int dir, const std::string& name, std::wstring* failed) {
    TreeWalk walk(dir, name);
    if (!Walk(walk, failed)) return false;
    return Removed(dir, name.c_str(), failed);
  }

 private:
  bool Removed(int dir, const char* name, std::wstring* failed) {
    if (!RemoveFolder(dir, name)) return Failed(GetLastError(), failed);
    metadata_.Save();
    return true;
  }

  // Removes what is below the walk's root.
  bool Walk(TreeWalk& walk, std::wstring* failed) {
    for (;;) {
      const TreeWalk::Step step = walk.Next();
      if (step == TreeWalk::Step::End) break;
      if (step == TreeWalk::Step::Failed) return Failed(ErrorFromErrno(errno, key_), failed);
      const TreeWalk::Item& item = walk.item();
      if (step == TreeWalk::Step::Leave) {
        if (!RemoveFolder(walk.dir(), item.name.c_str())) return Failed(GetLastError(), failed);
        Up();
        continue;
      }
      Down(item.name);
      if (S_ISDIR(item.status.st_mode)) {
        if (!walk.Enter()) return Failed(ErrorFromErrno(errno, key_), failed);
        continue;
      }
      const bool removed = IsFolderLink(walk.dir(), item) ? RemoveLink(walk.dir(), item.name.c_str())
                                                          : RemoveFile(walk.dir(), item);
      if (!removed) return Failed(GetLastError(), failed);
      Up();
    }
    return true;
  }

  // The walk's place: key_ is the host path of the entry in hand, relative_
  // its path below the folder.
  void Down(const std::string& name) {
    key_ = ChildKey(key_, name);
    relative_ += relative_.empty() ? "" : "/";
    relative_ += name;
  }
  void Up() {
    key_.erase(key_.rfind('/'));
    const size_t slash = relative_.rfind('/');
    relative_.erase(slash == std::string::npos ? 0 : slash);
  }

  std::wstring WindowsPath() const {
    std::wstring relative = FromUtf8(relative_);
    for (wchar_t& c : relative)
      if (c == L'/') c = L'\\';
    return relative.empty() ? folder_ : winpath::Join(folder_, relative);
  }
  bool Denied() const { return denials_ && WriteDenied(WindowsPath()); }

  bool Failed(DWORD code, std::wstring* failed) {
    metadata_.Save();
    if (failed) *failed = WindowsPath();
    SetLastError(code);
    return false;
  }

  bool IsFolderLink(int dir, const TreeWalk::Item& item) const {
    if (!S_ISLNK(item.status.st_mode)) return false;
    if (const Metadata* meta = metadata_.Find(key_); meta && meta->reparseTag) return meta->directoryLink;
    struct stat target;
    return ::fstatat(dir, item.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
  }

  bool Unlinked(int dir, const char* name, int flags) {
    if (::unlinkat(dir, name, flags) != 0) {
      const int err = errno == EEXIST ? ENOTEMPTY : errno;
      return Fail(ErrorFromErrno(err, key_));
    }
    metadata_.Forget(key_);
    return true;
  }

  // DeleteFileW's rules.
  bool RemoveFile(int dir, const TreeWalk::Item& item) {
    if (Denied()) return false;
    const bool regular = S_ISREG(item.status.st_mode);
    if (regular && !(item.status.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    if (!handles_.Allows(key_, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
    if (regular && images_.contains(key_)) return Fail(ERROR_ACCESS_DENIED);
    return Unlinked(dir, item.name.c_str(), 0);
  }

  // RemoveDirectoryW's rules for a link: it goes alone.
  bool RemoveLink(int dir, const char* name) {
    if (Denied()) return false;
    return Unlinked(dir, name, 0);
  }

  // RemoveDirectoryW's rules for a folder.
  bool RemoveFolder(int dir, const char* name) {
    if (Denied()) return false;
    if (const Metadata* meta = metadata_.Find(key_);
        meta && meta->attributes && (*meta->attributes & FILE_ATTRIBUTE_READONLY))
      return Fail(ERROR_ACCESS_DENIED);
    if (!handles_.Allows(key_, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
    return Unlinked(dir, name, AT_REMOVEDIR);
  }

  const std::wstring folder_;
  std::string key_;
  std::string relative_;
  const bool denials_;
  MetadataTable metadata_;
  const OpenHandles handles_;
  const std::set<std::string> images_ = RunningImages();
};

}  // namespace
}  // namespace winsim::files::detail

namespace winsim::files {

bool RemoveTree(std::wstring_view folder, std::wstring* failed) {
  using namespace detail;
  if (failed) *failed = std::wstring(folder);
  const auto host = Resolve(folder);
  if (!host) return false;
  MachineLock lock;
  const hostfile::PathAt at(*host);
  struct stat st;
  if (!at.ok() || ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(ErrorFromErrno(errno, *host));
  // A folder that is itself a link goes alone, as does anything that is not a folder.
  if (!S_ISDIR(st.st_mode)) return ::RemoveDirectoryW(std::wstring(folder).c_str()) != FALSE;
  return TreeRemoval(folder, MetadataKey(*host)).Run(failed);
}

bool RemoveTreeAt(HANDLE folder, std::wstring_view name, std::wstring* failed) {
  using namespace detail;
  const auto root = GetFile(folder);
  if (!root) return false;
  if (!root->directory()) return Fail(ERROR_INVALID_HANDLE);
  if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/") != std::wstring_view::npos)
    return Fail(ERROR_INVALID_NAME);
  const std::wstring windows = winpath::Join(root->windowsPath(), name);
  if (failed) *failed = windows;
  const std::string hostName = ToUtf8(name);
  const std::string key = ChildKey(root->hostKey(), hostName);
  MachineLock lock;
  struct stat st;
  if (::fstatat(root->fd(), hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(ErrorFromErrno(errno, key));
  if (S_ISLNK(st.st_mode)) {
    // A link goes alone, as RemoveDirectoryW removes it.
    if (WriteDenied(windows)) return false;
    if (::unlinkat(root->fd(), hostName.c_str(), 0) != 0) return Fail(ErrorFromErrno(errno, key));
    ForgetMetadata(key);
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  return TreeRemoval(windows, key).RunAt(root->fd(), hostName, failed);
}

}  // namespace winsim::files
