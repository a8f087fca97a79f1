// A checked module package of a folder that users may change, held from its
// check until its install: open read-only through the folder's handle (a
// link at its name is refused), sharing reading alone, so nobody writes,
// replaces, renames or deletes it meanwhile. The Windows Installer reads a
// package by its path only, so each such read first asks StillAtPath().
// What the check read of the package's tables goes with it (tables()), so
// that nothing reads them again by the package's path.
//
//   const HeldPackage package = HeldPackage::Open(folder, L"main_20.0.0.1.msi");
//   if (!package.StillAtPath()) ...;  // refuse the package
//   MsiInstallProductW(package.path().c_str(), ...);
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

#include <winsim/types.h>

#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"

namespace TrelisInstaller {

// What the check of a module package read of its tables, on the held file.
struct PackageTables {
  std::wstring version;             // the Property table's ProductVersion
  std::set<std::wstring> features;  // the names of the Feature table's rows
};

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

  // What the check of the held file read of the package's tables; empty
  // until the check has passed.
  const PackageTables& tables() const { return tables_; }
  void SetTables(PackageTables tables) { tables_ = std::move(tables); }

 private:
  std::shared_ptr<const FSUtilBase::FolderHandle> folder_;
  std::wstring name_;
  FSUtilBase::FileHandle file_;
  PackageTables tables_;
};

}  // namespace TrelisInstaller
