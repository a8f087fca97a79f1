// Whole files given by Windows path, as the configuration code reads them:
// settings documents, validation rules and build-mode inputs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace TrelisInstaller {

// True for an existing file or folder.
bool FileExists(const std::wstring& path);
// The file's bytes; nothing for a missing file, a folder or a path on no drive.
std::optional<std::string> ReadWholeFile(const std::wstring& path);

enum class JsonLoad { Ok, CannotOpen, NotJson };
JsonLoad LoadJsonFile(const std::wstring& path, nlohmann::json& document);

}  // namespace TrelisInstaller
