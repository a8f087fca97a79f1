#include "integration/DataRootRemoval.h"

#include <array>
#include <cstdio>
#include <optional>
#include <random>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/winpath.h>

#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "fs/ForcedRemoval.h"
#include "log/Log.h"

namespace TrelisInstaller {
namespace {

using FSUtilBase::FolderHandle;

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// "<name>.<16 hexadecimal digits>.delete", unpredictable.
std::wstring AsideName(const std::wstring& name) {
  std::random_device random;
  const unsigned long long digits = (static_cast<unsigned long long>(random()) << 32) | random();
  std::array<wchar_t, 17> hex{};
  std::swprintf(hex.data(), hex.size(), L"%016llx", digits);
  return name + L"." + hex.data() + L".delete";
}

// The file `name` of `folder` could not be deleted with `error`: renamed
// through the folder's handle, it goes to the forced removal under its new name.
void LeaveToForcedRemoval(const FolderHandle& folder, const std::wstring& name, DWORD error) {
  const std::wstring path = winsim::winpath::Join(folder.path(), name);
  const FSUtilBase::FileHandle entry(folder.OpenEntry(name, DELETE));
  const std::wstring aside = AsideName(name);
  if (entry.get() == INVALID_HANDLE_VALUE || folder.MoveHere(entry.get(), aside) != ERROR_SUCCESS) {
    LOG_INST(Warning) << L"Failed to remove " << path << L". Error:" << error << L"; it stays";
    return;
  }
  LOG_INST(Warning) << L"Failed to remove " << path << L". Error:" << error << L"; removed later as "
                    << aside;
  FSUtilBase::ForcedRemoval::Instance().AddFile(winsim::winpath::Join(folder.path(), aside));
}

void RemoveFolderAt(const FolderHandle& parent, const std::wstring& name);

void EmptyFolder(const FolderHandle& folder) {
  for (const FolderHandle::Entry& entry : folder.List()) {
    if (entry.IsFolder()) {
      RemoveFolderAt(folder, entry.name);
      continue;
    }
    const DWORD error = folder.DeleteEntry(entry.name, !entry.IsLink());
    if (error != ERROR_SUCCESS && !IsMissing(error)) LeaveToForcedRemoval(folder, entry.name, error);
  }
}

// The folder `name` of `parent` with everything in it; a link at the name
// goes as a link.
void RemoveFolderAt(const FolderHandle& parent, const std::wstring& name) {
  std::optional<FolderHandle> folder;
  try {
    folder.emplace(parent.OpenFolder(name, FolderHandle::Use::Delete));
    EmptyFolder(*folder);
  } catch (const FSUtilBase::LinkedPathError&) {
    parent.DeleteEntry(name);
    return;
  } catch (const FSUtilBase::FileLayerError& e) {
    if (!IsMissing(e.error())) {
      LOG_INST(Warning) << e.what();
    }
    if (!folder) return;
  }
  if (const DWORD error = folder->Delete(); error != ERROR_SUCCESS && !IsMissing(error)) {
    LOG_INST(Warning) << L"Failed to remove " << folder->path() << L". Error:" << error << L"; it stays";
  }
}

}  // namespace

void RemoveDataRoot(const std::wstring& root) {
  try {
    RemoveFolderAt(FolderHandle::Open(winsim::winpath::Parent(root)), winsim::winpath::FileName(root));
  } catch (const FSUtilBase::FileLayerError& e) {
    if (!IsMissing(e.error())) {
      LOG_INST(Warning) << e.what();
    }
  }
}

}  // namespace TrelisInstaller
