// The host folders an install works in. Each is opened once, from the machine's folder down, one name at a
// time relative to the folder above it and never through a link, and is held open while the install runs:
// what the install writes, renames or deletes there is named by a held folder and one name in it. A folder
// swapped for a link while the install runs sends nothing elsewhere, and every folder reached this way is
// inside the machine's folder because the walk starts there and follows neither a link nor "..".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <winsim/path_at.h>

namespace winsim::msi {

// An open folder; it stays open while anyone holds it.
using HeldFolder = std::shared_ptr<const hostfile::Descriptor>;

// A host path that opens the entry `name` of the held folder, wherever that folder has been moved since.
std::filesystem::path PathIn(const HeldFolder& folder, const std::string& name);

// Where a file of an install is written: its held folder and its name there.
struct FilePlace {
  HeldFolder folder;
  std::string name;
};

// A link (or a file) stands where a folder of an install is, or a folder the install holds no longer stands
// at its name.
class FolderLinkError : public std::runtime_error {
 public:
  FolderLinkError(std::filesystem::path folder, const std::string& what)
      : std::runtime_error(what), folder(std::move(folder)) {}
  std::filesystem::path folder;  // the host path of the folder
};

class InstallFolders {
 public:
  // Opens the current machine's folder.
  InstallFolders();

  // The host folder `folder`: null when it is not below the machine's folder, when a name on the way is
  // missing, or when a link or a file stands there (remembered in LinksMet()).
  HeldFolder Find(const std::filesystem::path& folder);
  // The same, making the missing folders; throws PackageError (1603) for a path that is not below the
  // machine's folder, FolderLinkError for a link or a file on the way, and std::filesystem::filesystem_error
  // when a folder cannot be made or opened.
  HeldFolder Make(const std::filesystem::path& folder);
  // Forgets `folder` and the folders held below it: the install removed it or moved it away.
  void Forget(const std::filesystem::path& folder);
  // The first held folder that no longer stands at its name in the folder above it; nothing when each does.
  std::optional<std::filesystem::path> Moved() const;
  // The host paths where Find() met a link or a file in place of a folder, in the order met.
  const std::vector<std::filesystem::path>& LinksMet() const { return links_; }

 private:
  struct Held {
    HeldFolder folder;
    std::string parent;  // the key of the folder above it
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
  };
  HeldFolder Walk(const std::string& key, bool make);

  std::string root_;                            // the machine's folder, absolute, without a trailing slash
  std::unordered_map<std::string, Held> held_;  // by host path, the root's among them
  std::vector<std::filesystem::path> links_;
};

}  // namespace winsim::msi
