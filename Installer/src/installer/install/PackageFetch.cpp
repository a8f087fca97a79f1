#include "install/PackageFetch.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "downloader/Downloader.h"
#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "pages/ErrorMessages.h"

namespace TrelisInstaller {

namespace {

// The name a package is downloaded under until it is whole and checked.
constexpr wchar_t kWorkingSuffix[] = L".download";

// The file a download writes until it is whole: created where nothing stands
// any more in the package's folder (a link at the name is removed, never
// followed), held without write or delete sharing from then on, and deleted
// through its handle unless it became the package.
class WorkingFile {
 public:
  WorkingFile(const FSUtilBase::FolderHandle& folder, const std::wstring& name)
      : handle_(folder.RecreateEntry(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ)) {
    if (handle_.get() == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      throw http::file_error("Cannot create " + winsim::ToUtf8(winsim::winpath::Join(folder.path(), name)) +
                                 " (error " + std::to_string(error) + ")",
                             error);
    }
  }
  ~WorkingFile() {
    if (kept_) return;
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &disposition, sizeof disposition);
  }
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;
  HANDLE get() const { return handle_.get(); }
  // The file became the package: it stays, and its handle is closed.
  void Keep() {
    kept_ = true;
    handle_.Close();
  }

 private:
  FSUtilBase::FileHandle handle_;
  bool kept_ = false;
};

FSUtilBase::FolderHandle OpenPackageFolder(const std::wstring& folder) {
  try {
    return FSUtilBase::FolderHandle::OpenOrCreate(folder);
  } catch (const FSUtilBase::FileLayerError& e) {
    throw http::file_error("Cannot open the package's folder " + std::string(e.what()), e.error());
  }
}

}  // namespace

std::wstring NetworkErrorMessage(const http::rest_error& e, const std::wstring& packagePath) {
  std::wstring message = GetErrorMessage(e.code);
  if (message.empty()) message = winsim::FromUtf8(e.what());
  if (e.code == 105) {
    const wchar_t drive = winsim::winpath::DriveLetter(packagePath);
    boost::replace_all(message, L"%1%", drive ? std::wstring{drive, L':'} : std::wstring());
  } else if (e.code != 106) {
    const std::wstring advice = GetErrorMessage(106);
    if (!advice.empty()) message += L" " + advice;
  }
  return message;
}

std::wstring FileNameOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void CheckServerName(const std::wstring& path) {
  const std::wstring name = FileNameOf(path);
  if (name.size() <= 4 || !boost::iends_with(name, L".msi") ||
      name.find_first_of(L":*?\"<>|") != std::wstring::npos)
    throw std::runtime_error("The server names no package: " + winsim::ToUtf8(name));
}

HeldPackage FetchPackage(Downloader& downloader, const std::wstring& path, const PackageCheck& check) {
  // The folder is opened once without following a link; the working file is
  // made, written, checked and named through that handle and its own.
  const auto folder =
      std::make_shared<const FSUtilBase::FolderHandle>(OpenPackageFolder(winsim::winpath::Parent(path)));
  const std::wstring name = winsim::winpath::FileName(path);
  {
    WorkingFile working(*folder, name + kWorkingSuffix);
    downloader.SetDestination(working.get(), path + kWorkingSuffix);
    downloader.Download();
    check(*folder, name + kWorkingSuffix, working.get(), PackageScope::Signature);
    if (const DWORD error = folder->MoveHere(working.get(), name); error != ERROR_SUCCESS)
      throw std::runtime_error("Cannot name the package: error " + std::to_string(error));
    working.Keep();
  }
  // The writer's handle shares no writing, so the package is opened anew, read-only, and checked again on
  // that handle: between the two, whoever may change the folder could have put another file at its name.
  std::optional<HeldPackage> held;
  try {
    held.emplace(HeldPackage::Open(folder, name));
    held->SetTables(check(*folder, name, held->handle(), PackageScope::Whole));
  } catch (...) {
    held.reset();
    folder->DeleteEntry(name);
    throw;
  }
  return std::move(*held);
}

}  // namespace TrelisInstaller
