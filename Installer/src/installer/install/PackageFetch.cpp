#include "install/PackageFetch.h"

#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "downloader/Downloader.h"
#include "pages/ErrorMessages.h"

namespace TrelisInstaller {

namespace {

// The file a download writes until it is whole; it goes unless it became the package.
class WorkingFile {
 public:
  explicit WorkingFile(std::wstring path) : path_(std::move(path)) {}
  ~WorkingFile() { DeleteFileW(path_.c_str()); }
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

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

void FetchPackage(Downloader& downloader, const std::wstring& path,
                  const std::function<void(const std::wstring& working)>& check) {
  const WorkingFile working(path + L".download");
  downloader.SetDestination(working.path());
  downloader.Download();
  check(working.path());
  if (!MoveFileExW(working.path().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    throw std::runtime_error("Cannot name the package: error " + std::to_string(GetLastError()));
}

}  // namespace TrelisInstaller
