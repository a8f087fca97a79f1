// Full paths of loaded modules and the long form of the temporary folder.
//
// The paths are Windows paths: use winsim's Windows-path helper for path
// arithmetic on them, not boost::filesystem (it does not treat "\" as a
// separator on this host). A boost::filesystem::path holds the text in UTF-8.
#pragma once

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>

#include <winsim/types.h>

namespace WinCommon {
namespace PathHelpers {

// The full path of a loaded module (null: the executable), however long.
// Throws a plain Exception "PathHelpers::GetModuleFileName failed" when it cannot be read.
boost::filesystem::path GetModuleFilePath(HMODULE module = nullptr);

}  // namespace PathHelpers

// GetModuleFilePath as wide text.
std::wstring GetModuleFilePathString(HMODULE module = nullptr);
// The module's full path, or nothing when it cannot be read (no exception).
std::optional<std::wstring> FindModuleFilePath(HMODULE module = nullptr);

// The user's temporary folder with its final backslash, in its long form
// (the form the system gave when there is no long form); empty when the
// system gives no temporary folder. Never throws.
std::wstring GetLongTempPath();

}  // namespace WinCommon
