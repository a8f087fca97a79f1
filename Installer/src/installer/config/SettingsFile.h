// Whole files given by Windows path, as the configuration code reads them:
// settings documents, validation rules, build-mode inputs and the installed
// configuration file. Any user may have written them, so each is read
// through the bounded reader (fs/SmallFileReader.h) within the limit of its
// kind, and parsed through JsonText.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "fs/SmallFileReader.h"

namespace TrelisInstaller {

// Settings documents, validation rules and build-mode inputs.
constexpr std::uint64_t kMaxSettingsFileSize = 4u << 20;
// app-config.json: a signed configuration of a few KiB.
constexpr std::uint64_t kMaxAppConfigSize = 64u << 10;

// True for an existing file or folder.
bool FileExists(const std::wstring& path);
// The file's bytes; nothing for a missing file or a path on no drive. Throws
// FSUtilBase::FileReadError (a std::runtime_error) for a link, a folder, a
// pipe or device, a file larger than `limit`, one of another owner than
// `owners` allows or one that cannot be read.
std::optional<std::string> ReadWholeFile(const std::wstring& path, std::uint64_t limit = kMaxSettingsFileSize,
                                         FSUtilBase::FileOwners owners = FSUtilBase::FileOwners::Anyone);

enum class JsonLoad { Ok, CannotOpen, NotJson };
// CannotOpen also for a file that ReadWholeFile refuses.
JsonLoad LoadJsonFile(const std::wstring& path, nlohmann::json& document);

// The installed configuration file (app-config.json) in member order; nothing
// when there is none. Throws std::runtime_error naming the path when it
// cannot be read, is not JSON or was not made by an administrator or the
// system (every user may write its folder). Both the settings and analytics
// read it through here.
std::optional<nlohmann::ordered_json> ReadAppConfigFile(const std::wstring& path);

}  // namespace TrelisInstaller
