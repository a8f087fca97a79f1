// The folders that an install writes files into. Each one is resolved to its
// host folder and read once, on first use, so that placing a file there needs
// no case-insensitive search of the folder, and a file that is not there yet
// needs no check for being held open. Each is read through the install's
// held folders: a folder behind a link holds nothing. Creating the folders is
// left to the caller, so that it can journal them together with the files.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "install_folders.h"

namespace winsim::msi {

class TargetFolders {
 public:
  explicit TargetFolders(InstallFolders& folders) : folders_(folders) {}

  struct Target {
    std::filesystem::path host;  // the host path of the file
    bool exists = false;         // an entry of that name (in any letter case) was there
  };

  // Where `name` goes in `folder` (a Windows path with a trailing backslash).
  // A folder that is not there holds nothing; the name counts as present from
  // then on.
  Target Locate(const std::wstring& folder, const std::wstring& name);
  // The host folders located so far, in the order they were first located.
  const std::vector<std::filesystem::path>& Hosts() const { return hosts_; }

 private:
  struct Folder {
    std::filesystem::path host;
    std::unordered_map<std::wstring, std::filesystem::path> entries;  // folded name -> host name
  };

  InstallFolders& folders_;
  std::map<std::wstring, Folder> located_;
  std::vector<std::filesystem::path> hosts_;
};

}  // namespace winsim::msi
