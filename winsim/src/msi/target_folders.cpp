#include "target_folders.h"

#include <system_error>

#include <winsim/files.h>
#include <winsim/text.h>

namespace winsim::msi {

namespace fs = std::filesystem;

TargetFolders::Target TargetFolders::Locate(const std::wstring& folder, const std::wstring& name) {
  auto [slot, added] = folders_.try_emplace(folder);
  Folder& entry = slot->second;
  if (added) {
    try {
      entry.host = files::ResolveHostPath(folder);
      std::error_code ec;
      if (fs::exists(entry.host, ec))
        for (const fs::directory_entry& item : fs::directory_iterator(entry.host)) {
          const fs::path itemName = item.path().filename();
          entry.entries.emplace(ToUpper(FromUtf8(itemName.string())), itemName);
        }
    } catch (...) {
      folders_.erase(slot);
      throw;
    }
    hosts_.push_back(entry.host);
  }
  const auto [known, isNew] = entry.entries.try_emplace(ToUpper(name), fs::path(ToUtf8(name)));
  return {entry.host / known->second, !isNew};
}

}  // namespace winsim::msi
