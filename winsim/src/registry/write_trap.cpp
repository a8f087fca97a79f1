/*
 * Counts the registry changes reported by this process and ends it with SIGKILL when the count
 * equals the one set on the machine. Each call raises the count first and then looks the setting
 * up again, so a trap set late still counts from the first change of the process.
 */
#include "write_trap.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

namespace winsim::registry {
namespace {

std::atomic<std::uint64_t> g_committed{0};

// The count the trap names for this process's program; 0 when the trap is not set on it.
std::uint64_t TrappedCount() {
  const auto setting = Machine::Current().Setting("/traps/endAfterRegistryWrite");
  if (!setting) return 0;
  // Parses without exceptions: malformed text gives a value that is not an object, which counts as
  // no trap.
  const auto trap = nlohmann::json::parse(*setting, nullptr, false);
  if (!trap.is_object() || !trap.value("program", nlohmann::json()).is_string() ||
      !trap.value("count", nlohmann::json()).is_number_unsigned())
    return 0;
  wchar_t image[4096] = {};
  const DWORD chars = GetModuleFileNameW(nullptr, image, 4096);
  if (chars == 0 || chars >= 4096) return 0;
  if (!EqualsNoCase(FromUtf8(trap["program"].get<std::string>()), winpath::FileName(image))) return 0;
  return trap["count"].get<std::uint64_t>();
}

}  // namespace

void SpringWriteTrap() {
  const std::uint64_t committed = ++g_committed;
  const std::uint64_t count = TrappedCount();
  if (count == 0 || count != committed) return;
  // Comes before the kill, as nothing runs after SIGKILL; a trap left set would end the next run
  // at the same count.
  Machine::Current().SetSetting("/traps/endAfterRegistryWrite", "null");
  ::kill(::getpid(), SIGKILL);
}

}  // namespace winsim::registry
