#include "config/SettingsFile.h"

#include <nlohmann/json.hpp>

#include <winsim/files.h>
#include <winsim/host_file.h>

#include "config/JsonText.h"

namespace TrelisInstaller {

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  try {
    return winsim::hostfile::Read(winsim::files::ResolveHostPath(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

JsonLoad LoadJsonFile(const std::wstring& path, nlohmann::json& document) {
  const auto text = ReadWholeFile(path);
  if (!text) return JsonLoad::CannotOpen;
  try {
    document = ParseJson(*text);
  } catch (const nlohmann::json::exception&) {
    return JsonLoad::NotJson;
  }
  return JsonLoad::Ok;
}

}  // namespace TrelisInstaller
