// Takes the installer's configuration out of an executable's resources: the
// signed configuration document, the feature-to-module map, the validation
// rules and the download parameters; and reads the product version of any
// executable file. Nothing is kept between calls, so any thread may call.
#pragma once

#include <map>
#include <string>

#include <winsim/types.h>

#include "version/FileVersion.h"

namespace TrelisInstaller {

// Orders names without regard to the case of the letters A to Z, UTF-16 unit
// by UTF-16 unit, so "download_link" finds "DOWNLOAD_LINK".
struct LessNoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// The parameters of a web download, name to value. Writing to a name that is
// there in another letter case keeps the stored name.
using DownloaderParams = std::map<std::wstring, std::wstring, LessNoCase>;

// Identifiers of the installer's own resources.
inline constexpr WORD kDownloadResourceId = 10000;          // "DOWNLOAD"
inline constexpr WORD kAppConfigResourceId = 10005;         // "settings"
inline constexpr WORD kFeatureModuleMapResourceId = 10008;  // "settings"

// The bytes of a resource with an integer identifier, as they are; empty when
// it is missing, empty or cannot be loaded. Logs nothing.
std::string _ReadResource(HMODULE module, WORD id, const std::wstring& type);

// "settings" 10005: the signed configuration document.
std::string GetInstallerAppConfig(HMODULE module);
// "settings" 10008: the feature-to-module map.
std::string GetFeatureModuleMap(HMODULE module);
// "DOWNLOAD" 10000; empty when missing, empty or not a JSON object of strings.
DownloaderParams GetDownloadArguments(HMODULE module);
// Fills `arguments` from a JSON object of strings; on any error logs it and
// leaves `arguments` unchanged.
void _Parse(DownloaderParams& arguments, const std::string& text);

// The product version in the file's version resource; 0.0.0.0 when it has none.
Config::FileVersion GetFileVersion(const std::wstring& path);
// The same of the file open under `file` (with read access), read through
// that handle, so that what stands at the file's name by now plays no part.
Config::FileVersion GetFileVersion(HANDLE file);

// The "/extract_app_config" tool run: checks the embedded configuration (the
// checks only report), writes it as "app-config.json" beside the executable
// and logs where it is. True when the file was written.
bool ExtractJsonSettings();

}  // namespace TrelisInstaller
