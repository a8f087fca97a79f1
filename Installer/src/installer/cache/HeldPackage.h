// A checked module package of a folder that users may change, held from its
// check until its install: open read-only through the folder's handle (a
// link at its name is refused), sharing reading alone, so nobody writes,
// replaces, renames or deletes it meanwhile. The Windows Installer reads a
// package by its path only, so each such read first asks StillAtPath().
//
//   const HeldPackage package = HeldPackage::Open(folder, L"main_20.0.0.1.msi");
//   if (!package.StillAtPath()) ...;  // refuse the package
//   MsiInstallProductW(package.path().c_str(), ...);
#pragma once

#include <memory>
#include <string>

#include <winsim/types.h>

#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"

namespace TrelisInstaller {

class HeldPackage {
 public:
  // What a holder of a package opens it for.
  static constexpr ACCESS_MASK kAccess = GENERIC_READ;
  static constexpr DWORD kShare = FILE_SHARE_READ;

  // Holds the entry `name` of `folder`, opened through it without following
  // a link. Throws FSUtilBase::FileLayerError with the Windows error when it
  // cannot be opened so (ERROR_STOPPED_ON_SYMLINK for a link at the name,
  // ERROR_DIRECTORY for a folder).
  static HeldPackage Open(std::shared_ptr<const FSUtilBase::FolderHandle> folder, const std::wstring& name);
  // Takes over `file`, the entry `name` of `folder` opened through it with
  // kAccess and kShare.
  HeldPackage(std::shared_ptr<const FSUtilBase::FolderHandle> folder, std::wstring name, HANDLE file);

  HANDLE handle() const { return file_.get(); }
  const FSUtilBase::FolderHandle& folder() const { return *folder_; }
  const std::wstring& name() const { return name_; }
  // The package's full path.
  std::wstring path() const;
  // Whether path() still leads to the held file (FolderHandle::StillLeadsTo).
  bool StillAtPath() const;
  // The install has returned: the file is held no longer (so that a refused
  // package can go).
  void Release() { file_.Close(); }

 private:
  std::shared_ptr<const FSUtilBase::FolderHandle> folder_;
  std::wstring name_;
  FSUtilBase::FileHandle file_;
};

}  // namespace TrelisInstaller
