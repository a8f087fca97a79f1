// Registered window messages: one number per name on the whole machine. The
// names are kept in <root>/system/window_messages, one JSON string per line;
// a name's number is 0xC000 plus its line's index.
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/text.h>
#include <winsim/user.h>

namespace {

constexpr UINT kFirstMessage = 0xC000;
constexpr UINT kLastMessage = 0xFFFF;

// Numbers already known to this process, by machine folder and upper-case name.
std::mutex g_cacheMutex;
std::map<std::pair<std::filesystem::path, std::wstring>, UINT> g_cache;

UINT NumberOnMachine(const std::filesystem::path& systemDir, const std::wstring& name) {
  std::filesystem::create_directories(systemDir);
  const std::filesystem::path file = systemDir / "window_messages";
  winsim::hostfile::ExclusiveLock lock(systemDir / "window_messages.lock");
  std::string names;
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
    // A list that cannot be read is never replaced: the numbers it gave stay taken.
    auto text = winsim::hostfile::Read(file);
    if (!text) return 0;
    names = std::move(*text);
  }
  const std::string utf8Name = winsim::ToUtf8(name);
  UINT number = kFirstMessage;
  for (std::size_t at = 0; at < names.size(); ++number) {
    const std::size_t end = std::min(names.find('\n', at), names.size());
    const auto entry =
        nlohmann::json::parse(names.begin() + static_cast<std::ptrdiff_t>(at),
                              names.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (entry.is_string() && entry.get<std::string>() == utf8Name) return number;
    at = end + 1;
  }
  if (number > kLastMessage) return 0;
  if (!names.empty() && names.back() != '\n') names += '\n';
  names += nlohmann::json(utf8Name).dump() + '\n';
  winsim::hostfile::WriteAtomic(file, names);
  return number;
}

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::filesystem::path systemDir = winsim::Machine::Current().SystemDir();
  const auto key = std::make_pair(systemDir, winsim::ToUpper(name));
  std::lock_guard cacheLock(g_cacheMutex);
  if (const auto it = g_cache.find(key); it != g_cache.end()) return it->second;
  UINT number = 0;
  try {
    number = NumberOnMachine(systemDir, key.second);
  } catch (const std::filesystem::filesystem_error&) {
  }
  if (number == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  g_cache.emplace(key, number);
  return number;
}
