/*
 * Reads trap entries from a machine setting and, when a matching event arrives, swaps the trap's
 * folder for a junction. The three entry points differ in the event they answer: a path being
 * used, a signature found valid, or an installer's file number. Each springs the first matching
 * entry and stops, and all of them leave the change itself to Swap.
 */
#include "swap_traps.h"

#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include <winsim/machine.h>
#include <winsim/text.h>

#include "files_internal.h"

namespace winsim::files::detail {

namespace {

// The trap entries set on the machine; none when the setting is missing or no list.
nlohmann::json Traps() {
  const auto setting = Machine::Current().Setting("/traps/swapForLink");
  if (!setting) return nlohmann::json::array();
  // Parsing without exceptions makes malformed text a discarded value, which is no array and so
  // gives no traps.
  auto traps = nlohmann::json::parse(*setting, nullptr, false);
  return traps.is_array() ? traps : nlohmann::json::array();
}

bool IsTrap(const nlohmann::json& trap) {
  return trap.is_object() && trap.value("folder", nlohmann::json()).is_string() &&
         trap.value("target", nlohmann::json()).is_string();
}

bool SamePath(std::wstring_view one, const std::string& other) {
  return ToUpper(FullPath(one)) == ToUpper(FullPath(FromUtf8(other)));
}

// Renames the trap's folder aside and puts a junction to its target in its place, while a folder stands
// there.
void Swap(const nlohmann::json& trap) {
  const std::wstring folder = FromUtf8(trap["folder"].get<std::string>());
  const auto host = Resolve(folder);
  struct stat st;
  // lstat does not follow links, so a link standing at the path is left as it is.
  if (!host || ::lstat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  {
    // Covers the rename and the metadata that follows it; released before CreateJunction is
    // called.
    MachineLock lock;
    if (std::rename(host->c_str(), (host->native() + ".moved").c_str()) != 0) return;
    MoveMetadata(*host, host->native() + ".moved");
  }
  CreateJunction(folder, FromUtf8(trap["target"].get<std::string>()));
}

}  // namespace

void SpringSwapTrap(std::wstring_view windowsPath) {
  for (const auto& trap : Traps()) {
    // Entries bound to another event must not spring on a mere use of the path.
    if (!IsTrap(trap) || trap.contains("afterSignatureOf") || trap.contains("beforeInstalledFile") ||
        !SamePath(windowsPath, trap["folder"]))
      continue;
    Swap(trap);
    return;
  }
}

}  // namespace winsim::files::detail

void winsim::files::SignatureFoundValid(std::wstring_view windowsPath) {
  using namespace detail;
  for (const auto& trap : Traps()) {
    if (!IsTrap(trap) || !trap.value("afterSignatureOf", nlohmann::json()).is_string() ||
        !SamePath(windowsPath, trap["afterSignatureOf"]))
      continue;
    Swap(trap);
    return;
  }
}

void winsim::files::InstallerWritesFile(std::uint64_t ordinal) {
  using namespace detail;
  // Spares the parsing when no traps are set.
  if (!Machine::Current().Setting("/traps/swapForLink")) return;
  for (const auto& trap : Traps()) {
    if (!IsTrap(trap) || !trap.value("beforeInstalledFile", nlohmann::json()).is_number_unsigned() ||
        trap["beforeInstalledFile"].get<std::uint64_t>() != ordinal)
      continue;
    Swap(trap);
    return;
  }
}
