/*
 * Reads a module's resources as text, reads the product version of files, and writes the embedded
 * configuration out to a file. The resource getters go through _ReadResource, where an empty text
 * stands for a missing, empty or unreadable resource. GetDownloadArguments hands its text to
 * _Parse, while ExtractJsonSettings parses, checks and reformats the configuration before writing
 * app-config.json to the installer's folder. Both GetFileVersion overloads end in ProductVersion
 * and return a default version when there is no readable record.
 */
#include "config/ResourceReader.h"

#include <nlohmann/json.hpp>

#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/module.h>
#include <winsim/resource.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "config/BuiltInKeys.h"
#include "config/JsonSettingsManagerImpl.h"
#include "config/JsonText.h"
#include "log/Log.h"
#include "os/PathHelpers.h"
#include "spawn/OpenAsUser.h"

namespace TrelisInstaller {
namespace {

// More pairs than a web download ever hands over are refused.
constexpr std::size_t kMaxDownloadParams = 256;

// A character's place in UTF-16 order with the letters A to Z folded: the
// characters above the surrogates come after those that UTF-16 encodes with
// a surrogate pair, whose order among themselves is that of their code points.
std::uint32_t Rank(wchar_t c) {
  const auto code = static_cast<std::uint32_t>(c);
  // Only ASCII letters are folded, so "KEY" ranks like "key" while É and é stay different.
  if (code >= L'A' && code <= L'Z') return code - L'A' + L'a';
  if (code < 0xD800) return code;
  // 0x10000 becomes 0xD800 and 0x10FFFF becomes 0x10D7FF, which is still below 0x10E000, the rank
  // that the next line gives to 0xE000.
  if (code >= 0x10000) return 0xD800 + (code - 0x10000);
  return code + 0x100000;
}

// A read-only view of the whole file a handle holds, unmapped when it goes.
class MappedFile {
 public:
  explicit MappedFile(HANDLE file) {
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // An empty file cannot be mapped and ends here too; view() then returns null.
    if (!mapping) return;
    view_ = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // The view keeps the mapping alive, so its handle can be closed at once. The file handle stays
    // the caller's to close.
    CloseHandle(mapping);
  }
  ~MappedFile() {
    if (view_) UnmapViewOfFile(view_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const void* view() const { return view_; }

 private:
  LPVOID view_ = nullptr;
};

// The product version of the fixed part of a version record; 0.0.0.0 when it has none.
Config::FileVersion ProductVersion(const void* record) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(record, L"\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO))
    return {};
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::wstring text = std::to_wstring(HIWORD(info->dwProductVersionMS)) + L"." +
                            std::to_wstring(LOWORD(info->dwProductVersionMS)) + L"." +
                            std::to_wstring(HIWORD(info->dwProductVersionLS)) + L"." +
                            std::to_wstring(LOWORD(info->dwProductVersionLS));
  return Config::FileVersion(text);
}

}  // namespace

// Texts that differ only in ASCII letter case are equivalent, so a map with this order keeps them
// under one key. A text that begins another comes before it.
bool LessNoCase::operator()(const std::wstring& a, const std::wstring& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](wchar_t l, wchar_t r) { return Rank(l) < Rank(r); });
}

std::string _ReadResource(HMODULE module, WORD id, const std::wstring& type) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), type.c_str());
  if (!resource) return {};
  const DWORD size = SizeofResource(module, resource);
  if (size == 0) return {};
  const HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  // Copied with its explicit size, because resource data need not end in a null character and its
  // memory belongs to the module.
  return std::string(static_cast<const char*>(data), size);
}

std::string GetInstallerAppConfig(HMODULE module) {
  return _ReadResource(module, kAppConfigResourceId, L"settings");
}

std::string GetFeatureModuleMap(HMODULE module) {
  return _ReadResource(module, kFeatureModuleMapResourceId, L"settings");
}

DownloaderParams GetDownloadArguments(HMODULE module) {
  LOG_INST(Debug) << "reading current downloader params ...";
  DownloaderParams arguments;
  const std::string text = _ReadResource(module, kDownloadResourceId, L"DOWNLOAD");
  if (text.empty()) return arguments;
  DownloaderParams parsed;
  _Parse(parsed, text);
  return parsed;
}

// Adds the pairs to `arguments`, replacing the values of names already there. A text that cannot
// be used is logged, not thrown.
void _Parse(DownloaderParams& arguments, const std::string& text) {
  try {
    const nlohmann::json document = ParseJson(text);
    if (document.is_object() && document.size() > kMaxDownloadParams)
      throw std::length_error("more than " + std::to_string(kMaxDownloadParams) + " parameters");
    // Converted as a whole before the first insertion. It throws unless the document is an object
    // whose values are all strings, so {"a": "1", "b": 2} adds nothing.
    const auto members = document.get<std::map<std::string, std::string>>();
    for (const auto& [name, value] : members) arguments[winsim::FromUtf8(name)] = winsim::FromUtf8(value);
  } catch (const std::exception& e) {
    LOG_INST(Error) << "Failed to parse DownloadArguments: " << e.what();
  }
}

Config::FileVersion GetFileVersion(const std::wstring& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return {};
  return ProductVersion(block.data());
}

Config::FileVersion GetFileVersion(HANDLE file) {
  // Has to live until the function returns, because `data` below points into this view.
  const MappedFile mapped(file);
  if (!mapped.view()) return {};
  // A view of the file with its low bit set is a module of the file's resources, as a data file is.
  const auto module = reinterpret_cast<HMODULE>(reinterpret_cast<ULONG_PTR>(mapped.view()) | 1);
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  const DWORD size = resource ? SizeofResource(module, resource) : 0;
  const HGLOBAL loaded = size ? LoadResource(module, resource) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  // A record longer than its resource is refused; the fixed part is read in place (only queries of texts
  // write into a block).
  if (!data || size < sizeof(WORD) || *static_cast<const WORD*>(data) > size) return {};
  return ProductVersion(data);
}

bool ExtractJsonSettings() {
  const std::wstring folder = winsim::winpath::Parent(WinCommon::GetModuleFilePathString());
  if (folder.empty()) {
    LOG_INST(Error) << "Failed to get installer location!";
    return false;
  }
  std::string text = GetInstallerAppConfig(GetModuleHandleW(nullptr));
  if (text.empty()) {
    LOG_INST(Error) << "installer app config is empty!";
    return false;
  }
  try {
    // Problems inside this block are only logged, and the file is written all the same. `text`
    // changes in the last statement, so after an exception the embedded text goes out as it was.
    try {
      const nlohmann::json document = ParseJson(text);
      JsonSettingsManagerImpl manager;
      if (!manager.CheckSignatures(document, BuiltInKey(KeyRole::ImmutablePart),
                                   BuiltInKey(KeyRole::Settings))) {
        LOG_INST(Warning) << "Failed to check app config signature!";
      } else if (!manager.ValidateInstallerSettings(document)) {
        LOG_INST(Warning) << "Failed to check if app config valied!";
      }
      // Parsed a second time because `document` sorts its members by name; this one keeps the
      // embedded order for the written file.
      const nlohmann::ordered_json ordered = ParseOrderedJson(text);
      const std::string configId =
          ordered.at("applicationSettings").at("immutable").at("configId").get<std::string>();
      LOG_INST(Debug) << "app config id:" << configId;
      text = ordered.dump(1, '\t', false);
    } catch (const std::exception& e) {
      LOG_INST(Warning) << e.what();
    }
    const std::wstring path = winsim::winpath::Join(folder, L"app-config.json");
    LOG_INST(Debug) << L"saving app config to " << path;
    WriteAndOpenAsUser(path, text);
    return true;
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  } catch (...) {
    LOG_INST(Error) << "Unknown error!";
  }
  return false;
}

}  // namespace TrelisInstaller
