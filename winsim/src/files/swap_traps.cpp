#include "swap_traps.h"

#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include <winsim/machine.h>
#include <winsim/text.h>

#include "files_internal.h"

namespace winsim::files::detail {

void SpringSwapTrap(std::wstring_view windowsPath) {
  const auto setting = Machine::Current().Setting("/traps/swapForLink");
  if (!setting) return;
  const auto traps = nlohmann::json::parse(*setting, nullptr, false);
  if (!traps.is_array()) return;
  const std::wstring path = ToUpper(FullPath(windowsPath));
  for (const auto& trap : traps) {
    if (!trap.is_object() || !trap.value("folder", nlohmann::json()).is_string() ||
        !trap.value("target", nlohmann::json()).is_string())
      continue;
    const std::wstring folder = FromUtf8(trap["folder"].get<std::string>());
    if (ToUpper(FullPath(folder)) != path) continue;
    const auto host = Resolve(folder);
    struct stat st;
    if (!host || ::lstat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    {
      MachineLock lock;
      if (std::rename(host->c_str(), (host->native() + ".moved").c_str()) != 0) return;
      MoveMetadata(*host, host->native() + ".moved");
    }
    CreateJunction(folder, FromUtf8(trap["target"].get<std::string>()));
    return;
  }
}

}  // namespace winsim::files::detail
