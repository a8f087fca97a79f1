#include "uidata/CustomDllStorage.h"

#include <locale>

#include "log/Log.h"

namespace TrelisInstaller {

std::shared_ptr<GuiFramework::IStorageItem> CustomDllStorage::Load(const std::wstring& path) {
  if (path.empty()) return nullptr;
  LOG_UIEG(Trace) << L"load file: " << path;
  std::wstring normalized;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == L'\\' && i + 1 < path.size() && path[i + 1] == L'\\') ++i;
    normalized += path[i] == L'\\' ? L'/' : path[i];
  }
  const std::locale locale;
  for (wchar_t& c : normalized) c = std::tolower(c, locale);
  normalized.erase(0, normalized.find_first_not_of(L'/'));
  return DllStorage::Load(normalized);
}

}  // namespace TrelisInstaller
