/*
 * Plants a symbolic link at a name that a program is about to create, for tests of how the program
 * copes with it. SpringNameTrap reads the traps from the machine's settings on each call and lets
 * the first one matching folder and suffix decide. ClaimOnce leaves a marker file in the machine's
 * root, so a trap is spent across processes.
 */
#include "name_traps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include <winsim/machine.h>
#include <winsim/text.h>

#include "files_internal.h"

namespace winsim::files::detail {
namespace {

// Claims trap `index` for this process: the marker's exclusive creation decides between racing processes.
bool ClaimOnce(std::size_t index) {
  // The marker is named by the trap's position in the list, so reordering the setting changes
  // which traps count as spent.
  const auto marker = Machine::Current().Root() / ("sprung-name-trap-" + std::to_string(index));
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

void SpringNameTrap(std::wstring_view folderWindowsPath, std::wstring_view name) {
  const auto setting = Machine::Current().Setting("/traps/linkAtNewName");
  if (!setting) return;
  const auto traps = nlohmann::json::parse(*setting, nullptr, false);
  if (!traps.is_array()) return;
  const std::wstring folder = ToUpper(FullPath(folderWindowsPath));
  const std::wstring upperName = ToUpper(std::wstring(name));
  for (std::size_t index = 0; index < traps.size(); ++index) {
    const auto& trap = traps[index];
    if (!trap.is_object() || !trap.value("folder", nlohmann::json()).is_string() ||
        !trap.value("target", nlohmann::json()).is_string())
      continue;
    if (ToUpper(FullPath(FromUtf8(trap["folder"].get<std::string>()))) != folder) continue;
    const std::wstring suffix = ToUpper(FromUtf8(trap.value("suffix", std::string())));
    if (!upperName.ends_with(suffix)) continue;
    const auto link = Resolve(std::wstring(folderWindowsPath) + L"\\" + std::wstring(name));
    const auto target = Resolve(FromUtf8(trap["target"].get<std::string>()));
    // An existing entry is no new name: the trap waits for one.
    struct stat existing;
    // ClaimOnce comes last, so a path that fails to resolve or a name already taken does not use
    // up the trap.
    if (!link || !target || ::lstat(link->c_str(), &existing) == 0 || !ClaimOnce(index)) return;
    std::error_code ignored;
    std::filesystem::create_symlink(*target, *link, ignored);
    return;
  }
}

}  // namespace winsim::files::detail
