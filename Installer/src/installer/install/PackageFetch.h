// What every fetch of a module package shares: the user's text of a network
// failure, the check of the name the server gives, and the working file that
// goes unless it became the package.
#pragma once

#include <string>

#include "http/Errors.h"

namespace TrelisInstaller {

// The user's text of a network failure while fetching to `packagePath`: the
// code's text (a full drive names the package's drive), with the advice to
// check the connection where it helps.
std::wstring NetworkErrorMessage(const http::rest_error& e, const std::wstring& packagePath);

// The file-name part of a Windows path.
std::wstring FileNameOf(const std::wstring& path);

// Throws unless the server's path ends in a plain package name (".msi", none
// of the characters a Windows file name cannot hold).
void CheckServerName(const std::wstring& path);

// Removes the working file unless it became the package.
class WorkingFile {
 public:
  explicit WorkingFile(std::wstring path) : path_(std::move(path)) {}
  ~WorkingFile();
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;
  const std::wstring& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::wstring path_;
};

}  // namespace TrelisInstaller
