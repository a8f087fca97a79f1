// The SHA-256 digest of a file's bytes, to tell whether two files are the same.
#pragma once

#include <optional>
#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

// The digest as lower-case hexadecimal; empty when the file cannot be read
// (a link or anything but a regular file is not read).
std::optional<std::string> FileSha256(const std::wstring& path);
// The same of the file open under `file` (with read access, at its start),
// read through that handle.
std::optional<std::string> FileSha256(HANDLE file);

}  // namespace TrelisInstaller
