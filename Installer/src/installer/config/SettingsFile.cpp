/*
 * Reads files by path through the bounded small-file reader, parses them as JSON and reports
 * failure in two ways. LoadJsonFile turns a refused, missing or malformed file into a JsonLoad
 * value; ReadAppConfigFile returns nothing for a missing file, lets the reader's error through and
 * adds the path to a parse error.
 */
#include "config/SettingsFile.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include <winsim/files.h>
#include <winsim/text.h>

#include "config/JsonText.h"
#include "fs/SmallFileReader.h"

namespace TrelisInstaller {

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path, std::uint64_t limit,
                                         FSUtilBase::FileOwners owners) {
  return FSUtilBase::ReadSmallFile(path, limit, owners);
}

JsonLoad LoadJsonFile(const std::wstring& path, nlohmann::json& document) {
  std::optional<std::string> text;
  try {
    text = ReadWholeFile(path);
  } catch (const FSUtilBase::FileReadError&) {
    return JsonLoad::CannotOpen;
  }
  if (!text) return JsonLoad::CannotOpen;
  try {
    document = ParseJson(*text);
  } catch (const nlohmann::json::exception&) {
    return JsonLoad::NotJson;
  }
  return JsonLoad::Ok;
}

std::optional<nlohmann::ordered_json> ReadAppConfigFile(const std::wstring& path) {
  // A file of another owner is refused here, before its text reaches the parser.
  const auto text = ReadWholeFile(path, kMaxAppConfigSize, FSUtilBase::FileOwners::AdministratorsOrSystem);
  if (!text) return std::nullopt;
  try {
    return ParseOrderedJson(*text);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(winsim::ToUtf8(path) + " is not JSON: " + e.what());
  }
}

}  // namespace TrelisInstaller
