// Helpers shared by the files of the resource area.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <winsim/types.h>

namespace winsim::resource {

// A call made to fail through machine.json ("/failures/<call>": true for
// `code`, or a number for that error code).
std::optional<DWORD> InjectedFailure(std::string_view call, DWORD code);

// The Windows code of the exception being handled: a ResourceError's own,
// ERROR_NOT_ENOUGH_MEMORY for a failed allocation, ERROR_BAD_EXE_FORMAT for
// anything else met while reading a file.
DWORD CodeOfCurrentException();

// The resources of an executable file's bytes; throws ResourceError
// (ERROR_BAD_EXE_FORMAT) for bytes that are not one.
std::map<std::string, std::string> ReadImageResources(std::string_view image);

// Host path of a Windows path as the file functions see it (relative paths
// against the current folder); ERROR_PATH_NOT_FOUND set and empty for a path
// without a known drive.
std::optional<std::filesystem::path> HostPathOf(LPCWSTR windowsPath);

}  // namespace winsim::resource
