/*
 * Opens a package once through its folder's handle, then reads the attributes from the open file,
 * so a later change at the name cannot alter what was checked. Open refuses links and folders by
 * throwing. The path is put together on request, and StillAtPath ties it back to the file.
 */
#include "cache/HeldPackage.h"

#include <string>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

namespace TrelisInstaller {

namespace {

[[noreturn]] void ThrowNotHeld(const FSUtilBase::FolderHandle& folder, const std::wstring& name,
                               DWORD error) {
  throw FSUtilBase::FileLayerError("Cannot hold " +
                                       winsim::ToUtf8(winsim::winpath::Join(folder.path(), name)) +
                                       " (error " + std::to_string(error) + ")",
                                   error);
}

}  // namespace

HeldPackage HeldPackage::Open(std::shared_ptr<const FSUtilBase::FolderHandle> folder,
                              const std::wstring& name) {
  const HANDLE file = folder->OpenEntry(name, kAccess, kShare);
  if (file == INVALID_HANDLE_VALUE) ThrowNotHeld(*folder, name, GetLastError());
  // The package takes over the handle before the checks, so a throw below leaves no raw handle
  // behind. `folder` is moved from here on, hence package.folder().
  HeldPackage package(std::move(folder), name, file);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) ThrowNotHeld(package.folder(), name, GetLastError());
  // Tested before the folder attribute: a junction carries both and must be reported as a link.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    ThrowNotHeld(package.folder(), name, ERROR_STOPPED_ON_SYMLINK);
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    ThrowNotHeld(package.folder(), name, ERROR_DIRECTORY);
  return package;
}

HeldPackage::HeldPackage(std::shared_ptr<const FSUtilBase::FolderHandle> folder, std::wstring name,
                         HANDLE file)
    : folder_(std::move(folder)), name_(std::move(name)), file_(file) {}

std::wstring HeldPackage::path() const {
  return winsim::winpath::Join(folder_->path(), name_);
}

bool HeldPackage::StillAtPath() const {
  return folder_->StillLeadsTo(name_, file_.get());
}

}  // namespace TrelisInstaller
