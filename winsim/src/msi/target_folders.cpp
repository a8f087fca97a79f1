/*
 * Turns a Windows folder and a file name into the host path to write to, using a listing taken on
 * the folder's first use. A located name joins that listing, so asking for it again in another
 * letter case gives the same host path and reports it as present.
 */
#include "target_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include <winsim/files.h>
#include <winsim/text.h>

namespace winsim::msi {

namespace fs = std::filesystem;

TargetFolders::Target TargetFolders::Locate(const std::wstring& folder, const std::wstring& name) {
  auto [slot, added] = located_.try_emplace(folder);
  Folder& entry = slot->second;
  if (added) {
    try {
      entry.host = files::ResolveHostPath(folder);
      if (const HeldFolder held = folders_.Find(entry.host)) {
        // The listing gets a descriptor of its own, because closedir also closes the one handed to
        // fdopendir.
        const int fd = ::openat(held->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
          if (fd >= 0) ::close(fd);
          throw fs::filesystem_error("list", entry.host, std::error_code(errno, std::generic_category()));
        }
        while (const dirent* item = ::readdir(dir)) {
          const std::string_view itemName = item->d_name;
          if (itemName != "." && itemName != "..")
            entry.entries.emplace(ToUpper(FromUtf8(std::string(itemName))), fs::path(itemName));
        }
        ::closedir(dir);
      }
    } catch (...) {
      // A half-read folder left here would pass for a complete listing on the next call.
      located_.erase(slot);
      throw;
    }
    hosts_.push_back(entry.host);
  }
  const auto [known, isNew] = entry.entries.try_emplace(ToUpper(name), fs::path(ToUtf8(name)));
  return {entry.host / known->second, !isNew};
}

}  // namespace winsim::msi
