/*
 * Looks up the traps stored in the machine's settings and, when one matches both the opened folder
 * and the running program's file name, removes that one and kills the process. The setting is
 * stored before the kill, because no line after SIGKILL would run and the trap would spring again
 * at the next start.
 */
#include "end_traps.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "files_internal.h"

namespace winsim::files::detail {

void SpringEndTrap(std::wstring_view windowsPath) {
  Machine& machine = Machine::Current();
  const auto setting = machine.Setting("/traps/endAtFolder");
  if (!setting) return;
  // With exceptions off, malformed text gives a discarded value, which is no array and so springs
  // nothing.
  auto traps = nlohmann::json::parse(*setting, nullptr, false);
  if (!traps.is_array()) return;
  wchar_t image[4096] = {};
  const DWORD chars = GetModuleFileNameW(nullptr, image, 4096);
  if (chars == 0 || chars >= 4096) return;
  const std::wstring program = winpath::FileName(image);
  const std::wstring path = ToUpper(FullPath(windowsPath));
  const auto trap = std::find_if(traps.begin(), traps.end(), [&](const nlohmann::json& entry) {
    return entry.is_object() && entry.value("folder", nlohmann::json()).is_string() &&
           entry.value("program", nlohmann::json()).is_string() &&
           ToUpper(FullPath(FromUtf8(entry["folder"].get<std::string>()))) == path &&
           EqualsNoCase(FromUtf8(entry["program"].get<std::string>()), program);
  });
  if (trap == traps.end()) return;
  traps.erase(trap);
  {
    MachineLock lock;
    machine.SetSetting("/traps/endAtFolder", traps.dump());
  }
  ::kill(::getpid(), SIGKILL);
}

}  // namespace winsim::files::detail
