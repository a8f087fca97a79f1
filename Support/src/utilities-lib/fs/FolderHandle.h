// The one way elevated code works in a folder that users can change: the
// folder is opened from its drive's root one name at a time, each folder
// relative to the one above and never through a link, and everything later
// (listing, opening, deleting an entry) goes through the handle it holds.
// Someone who renames a folder and puts a link in its place while the work
// goes on changes nothing: the handle still names the folder that was opened.
//
//   FolderHandle folder = FolderHandle::Open(L"C:\\ProgramData\\Quorvel 20");
//   for (const FolderHandle::Entry& entry : folder.List()) ...
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <winsim/types.h>

#include "fs/FileHandle.h"

namespace FSUtilBase {

// A folder or entry that could not be opened or changed; error() is the
// Windows error.
class FileLayerError : public std::runtime_error {
 public:
  FileLayerError(const std::string& what, DWORD error) : std::runtime_error(what), error_(error) {}
  DWORD error() const { return error_; }

 private:
  DWORD error_;
};

// A folder on the way is a link or junction.
class LinkedPathError : public FileLayerError {
 public:
  using FileLayerError::FileLayerError;
};

class FolderHandle {
 public:
  struct Entry {
    std::wstring name;
    DWORD attributes = 0;
    std::uint64_t size = 0;      // a file's bytes
    std::int64_t lastWrite = 0;  // in 100-nanosecond units since 1601
    bool IsLink() const { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
    bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(); }
  };

  // What a folder is opened for: listing and working in it, that and
  // deleting it, or all that and giving it its owner and access list.
  enum class Use { List, Delete, Secure };
  // Whether a folder is made: only where nothing stands (an existing one is
  // refused), or when missing (an existing folder is opened).
  enum class Creation { New, IfMissing };

  // Opens the folder `path` (a full Windows path on a drive; a final
  // separator is allowed). Throws LinkedPathError when a folder on the way,
  // `path` itself included, is a link, FileLayerError when one cannot be
  // opened.
  static FolderHandle Open(const std::wstring& path, Use use = Use::List);

  // Opens the folder `path` as Open does, making each missing folder on the
  // way where nothing (not even a link) stands.
  static FolderHandle OpenOrCreate(const std::wstring& path, Use use = Use::List);

  // The subfolder `name`, opened the same way; throws as Open does.
  FolderHandle OpenFolder(const std::wstring& name, Use use = Use::List) const;
  // The subfolder `name`, made as `creation` says and opened the same way;
  // throws as Open does (ERROR_FILE_EXISTS for an entry standing at a new
  // folder's name, LinkedPathError for a link standing at the name).
  FolderHandle CreateFolder(const std::wstring& name, Creation creation, Use use = Use::List) const;
  // The entry `name` itself (a link is not followed) with `access`, sharing
  // what `share` allows (everything unless told); INVALID_HANDLE_VALUE with
  // the last error set when it cannot be opened.
  HANDLE OpenEntry(const std::wstring& name, ACCESS_MASK access,
                   DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) const;
  // Creates the file `name` where nothing (not even a link) stands, opened
  // with `access` and sharing `share` (none unless asked);
  // INVALID_HANDLE_VALUE with the last error set when it cannot be created.
  HANDLE CreateEntry(const std::wstring& name, ACCESS_MASK access, DWORD share = 0) const;
  // Deletes the file or link standing at `name` (a link is deleted, never
  // followed) and creates the file there as CreateEntry does.
  HANDLE RecreateEntry(const std::wstring& name, ACCESS_MASK access, DWORD share = 0) const;
  // Moves the file `entry` (a handle opened with DELETE) to `name` in this
  // folder, replacing what stands there (a link is replaced, never
  // followed); the Windows error, ERROR_SUCCESS when it moved.
  DWORD MoveHere(HANDLE entry, const std::wstring& name) const;
  // The folder's entries, without "." and "..". Throws FileLayerError when
  // the folder cannot be read.
  std::vector<Entry> List() const;
  // Deletes the file or link `name` of this folder (never a folder that is
  // not a link), first clearing its read-only attribute when asked; the
  // Windows error, ERROR_SUCCESS when it went.
  DWORD DeleteEntry(const std::wstring& name, bool clearReadOnly = false) const;
  // Deletes this folder (opened for Use::Delete), which must be empty by
  // then; the Windows error.
  DWORD Delete() const;

  // Whether path() still names this very folder: opened again from its
  // drive's root without passing a link, it is the same folder. While a file
  // below it is held open no folder on that path can be renamed, so a
  // program started then by a path in this folder starts from this folder.
  bool StillAtPath() const;
  // Whether the path of the entry `name` still leads to the file open under
  // `file`: the entry standing at `name` (a link is not followed) is that
  // very file, and StillAtPath(). Whatever sharing the holder of `file`
  // allows, the look does not break it.
  bool StillLeadsTo(const std::wstring& name, HANDLE file) const;

  const std::wstring& path() const { return path_; }
  HANDLE get() const { return handle_.get(); }

  FolderHandle(FolderHandle&&) noexcept = default;
  FolderHandle& operator=(FolderHandle&&) noexcept = default;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

 private:
  FolderHandle(HANDLE handle, std::wstring path);
  static FolderHandle OpenPath(const std::wstring& path, Use use, bool create);

  FileHandle handle_;
  std::wstring path_;
};

// Deletes the file or link at the full path `path` through its folder, opened
// as FolderHandle::Open opens it, as DeleteEntry deletes it; the Windows
// error, ERROR_SUCCESS when it went (ERROR_STOPPED_ON_SYMLINK when a folder on
// the way is a link: nothing is deleted then).
DWORD DeleteFileThroughFolder(const std::wstring& path);

}  // namespace FSUtilBase
