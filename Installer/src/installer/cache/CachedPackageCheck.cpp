#include "cache/CachedPackageCheck.h"

#include <memory>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/winpath.h>

#include "fs/FolderHandle.h"
#include "log/Log.h"

namespace TrelisInstaller {
namespace {

DWORD AttributesOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  return GetFileInformationByHandle(file, &information) ? information.dwFileAttributes
                                                        : INVALID_FILE_ATTRIBUTES;
}

void DeleteAt(const FSUtilBase::FolderHandle& folder, const std::wstring& name) {
  if (const DWORD error = folder.DeleteEntry(name); error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
    LOG_INST(Error) << L"Cannot delete " << winsim::winpath::Join(folder.path(), name) << L": error "
                    << error;
  }
}

// The check and its verdict carried out; the package a Use keeps goes to `kept` when asked for, still held.
PackageVerdict Check(const std::wstring& path, const PackageCheckOnHeld& check,
                     std::optional<HeldPackage>* kept) {
  const std::wstring name = winsim::winpath::FileName(path);
  try {
    const auto folder = std::make_shared<const FSUtilBase::FolderHandle>(
        FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(path)));
    PackageVerdict verdict = PackageVerdict::Skip;
    {
      HeldPackage held(folder, name, folder->OpenEntry(name, HeldPackage::kAccess, HeldPackage::kShare));
      if (held.handle() == INVALID_HANDLE_VALUE) return PackageVerdict::Skip;
      const DWORD attributes = AttributesOf(held.handle());
      if (attributes == INVALID_FILE_ATTRIBUTES) return PackageVerdict::Skip;
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        LOG_INST(Warning) << L"A link stands at " << path << L"; it is deleted";
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return PackageVerdict::Skip;
      } else {
        verdict = check(held);
        if (verdict == PackageVerdict::Use && kept) kept->emplace(std::move(held));
        if (verdict != PackageVerdict::Delete) return verdict;
      }
    }
    // The held file's handle grants no deletion, which a reader of the package by its name would have to
    // share; it goes through the folder opened above, as a link goes.
    DeleteAt(*folder, name);
    return verdict;
  } catch (const FSUtilBase::FileLayerError& e) {
    if (e.error() != ERROR_FILE_NOT_FOUND && e.error() != ERROR_PATH_NOT_FOUND) {
      LOG_INST(Warning) << L"The package " << path << L" is left as it is: " << e.what();
    }
    return PackageVerdict::Skip;
  }
}

}  // namespace

PackageVerdict CheckCachedPackage(const std::wstring& path, const PackageCheckOnHeld& check) {
  return Check(path, check, nullptr);
}

std::optional<HeldPackage> HoldCachedPackage(const std::wstring& path, const PackageCheckOnHeld& check) {
  std::optional<HeldPackage> kept;
  Check(path, check, &kept);
  return kept;
}

}  // namespace TrelisInstaller
