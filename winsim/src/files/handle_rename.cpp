/*
 * Renames the entry behind an open handle and keeps the machine's own bookkeeping in step with the
 * host. RenameHeld checks the request, then under MachineLock confirms that the name still leads
 * to the held inode, asks OthersShareDelete and MayReplace for consent, and calls renameat.
 * Metadata and open records are keyed by path, so both are moved to the new path afterwards.
 */
#include "handle_rename.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>

#include <winsim/errors.h>
#include <winsim/path_at.h>
#include <winsim/winpath.h>

#include "files_internal.h"

namespace winsim::files::detail {
namespace {

// The entry's sharing as the other handles allow it; `own` is the handle's own record, given up meanwhile.
bool OthersShareDelete(FileObject& file) {
  // The handle's own record would count against it if it did not share delete, so it is dropped
  // during the check. Access and share are copied out first because reset destroys the record.
  std::unique_ptr<OpenRecord> own = file.TakeRecord();
  const DWORD access = own ? own->access() : 0;
  const DWORD share = own ? own->share() : kShareAll;
  own.reset();
  const bool allowed = SharingAllows(file.host(), kDeleteAccess, kShareAll);
  file.MovedTo(file.host(), file.windowsPath(), std::make_unique<OpenRecord>(file.host(), access, share));
  return allowed;
}

// Whether what stands at `target` may be replaced by `held`: false with the last error set when not.
bool MayReplace(const fs::path& target, const struct stat& held, bool replaceIfExists) {
  struct stat existing;
  if (::fstatat(AT_FDCWD, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || FailWithErrno(errno, target);
  // Same device and inode: the target already names the held entry, so neither replaceIfExists nor
  // the sharing of other handles is consulted.
  if (existing.st_ino == held.st_ino && existing.st_dev == held.st_dev) return true;
  if (!replaceIfExists) return Fail(ERROR_ALREADY_EXISTS);
  if (S_ISDIR(held.st_mode) || S_ISDIR(existing.st_mode) ||
      (S_ISREG(existing.st_mode) && !(existing.st_mode & S_IWUSR)))
    return Fail(ERROR_ACCESS_DENIED);
  if (!SharingAllows(target, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
  return true;
}

}  // namespace

BOOL RenameHeld(FileObject& file, const FILE_RENAME_INFO& info, DWORD size) {
  // FileNameLength counts bytes, not characters, and the name is read by that length rather than
  // up to a terminator, so this check keeps the read inside the caller's buffer.
  if (info.RootDirectory || info.FileNameLength % sizeof(WCHAR) ||
      size < offsetof(FILE_RENAME_INFO, FileName) + info.FileNameLength)
    return Fail(ERROR_INVALID_PARAMETER);
  if (!file.CanDelete()) return Fail(ERROR_ACCESS_DENIED);
  const std::wstring newName(info.FileName, info.FileNameLength / sizeof(WCHAR));
  const auto target = Resolve(newName);
  if (!target) return FALSE;
  if (WriteDenied(file.windowsPath()) || WriteDenied(newName)) return FALSE;
  if (winsim::winpath::DriveLetter(file.windowsPath()) != winsim::winpath::DriveLetter(FullPath(newName)))
    return Fail(ERROR_NOT_SAME_DEVICE);

  MachineLock lock;
  const hostfile::PathAt at(file.host());
  const int dir = file.parent.ok() ? file.parent.get() : at.dir();
  const char* name = file.parent.ok() ? file.name.c_str() : at.name();
  if (!file.parent.ok() && !at.ok()) return FailWithErrno(errno, file.host());
  struct stat held, named;
  if (::fstat(file.fd(), &held) != 0) return FailWithErrno(errno, file.host());
  // The name may have passed to another entry since the handle was opened; comparing inodes keeps
  // that one from being renamed instead.
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino)
    return Fail(ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(held.st_mode) && HasOpenEntriesBelow(file.host())) return Fail(ERROR_ACCESS_DENIED);
  if (!OthersShareDelete(file)) return Fail(ERROR_SHARING_VIOLATION);
  if (!MayReplace(*target, held, info.ReplaceIfExists)) return FALSE;
  const hostfile::PathAt to(*target);
  if (!to.ok() || ::renameat(dir, name, to.dir(), to.name()) != 0) return FailWithErrno(errno, *target);
  // Runs before MovedTo, while file.host() still gives the old path.
  MoveMetadata(file.host(), *target);
  std::unique_ptr<OpenRecord> own = file.TakeRecord();
  file.MovedTo(
      *target, FullPath(newName),
      std::make_unique<OpenRecord>(*target, own ? own->access() : 0, own ? own->share() : kShareAll));
  return TRUE;
}

}  // namespace winsim::files::detail
