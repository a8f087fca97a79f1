/*
 * Reads the package path recorded for a module and undoes a fetch the install refused. A
 * FetchedPackage reads the old value as it is constructed, so it must exist before the new path is
 * saved; Forget deletes the file and puts the old value back, or removes the value.
 */
#include "install/PackageRecord.h"

#include <winsim/errors.h>
#include <winsim/registry.h>

#include "fs/FolderHandle.h"
#include "log/Log.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {

namespace {

bool IsTextValue(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return false;
  DWORD type = REG_NONE;
  // With null data and size pointers the query answers the type alone.
  const LSTATUS result = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, nullptr);
  RegCloseKey(key);
  return result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

}  // namespace

std::wstring RecordedPackage(const std::wstring& name) {
  std::wstring path;
  if (!IsTextValue(name) ||
      !RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), name, path))
    return L"";
  return path;
}

// previous_ is read through name_, since the parameter is already moved from; name_ must stay
// declared first.
FetchedPackage::FetchedPackage(std::wstring name, std::wstring path)
    : name_(std::move(name)), path_(std::move(path)), previous_(RecordedPackage(name_)) {}

void FetchedPackage::Forget() const {
  LOG_INST(Warning) << L"The install refused the package " << path_ << L": it is not kept";
  // Through the data folder, opened without passing a link: a folder swapped for a link sends the deletion
  // nowhere else.
  if (const DWORD error = FSUtilBase::DeleteFileThroughFolder(path_);
      error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
    LOG_INST(Error) << L"Cannot delete " << path_ << L": error " << error;
  }
  // A previous value equal to path_ names the file deleted above, so it is not restored.
  if (previous_.empty() || previous_ == path_) {
    RegistryWrapper::DeleteKey(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), name_.c_str());
  } else {
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), name_, previous_);
  }
}

}  // namespace TrelisInstaller
