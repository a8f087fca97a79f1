// The product's fixed folders and paths: its data folder under the common
// application data, the "Installation" folder inside it (installer copy,
// cached module packages, app-config.json), the log folder, the installer's
// temporary folder, the installed installer copy and the running executable;
// and the removal of a folder tree and the opening of a zip archive.
//
// Paths are Windows paths. The four folder texts (and that of RootDirPath)
// are made once per process (thread-safe) and kept; the first three are
// created when missing, and a failure to create them is only logged, the text
// being returned anyway.
#pragma once

#include <zip.h>

#include <string>

namespace TrelisInstaller {

// The name of the product's folders: under the common application data folder,
// in the install path and among the maker's scheduled tasks.
inline constexpr wchar_t kProductFolder[] = L"Quorvel 20";
// The installer's own name: its file's stem and its temporary folder's name.
inline constexpr wchar_t kInstallerName[] = L"Quorvel20";

// "Quorvel 20" under the common application data folder ("C:\" when the
// system names none).
const std::wstring& GetInstallerRootDir();
// The text of GetInstallerRootDir, the folder left as it is: for the start of
// an elevated run, which secures the folder before anything uses it
// (DataRoot.h).
const std::wstring& RootDirPath();
// "Installation" in GetInstallerRootDir.
const std::wstring& GetCommonFilesDir();
// "logs" in GetCommonFilesDir.
const std::wstring& GetLogDir();
// The text of GetLogDir, the folder left as it is: for the logger, which makes
// the folder as it opens it, so that a start walks the path once.
std::wstring LogDirPath();
// The folder of the self-update's copies; not created here. An elevated run
// keeps them in "Temp" in GetCommonFilesDir, which only the administrators may
// change, never in a folder of the user's; another run in kInstallerName in
// GetUserTempDir.
const std::wstring& GetInstallerTempDir();
// "Temp" in the local application data folder of the user's profile, as the
// shell names it; empty when the shell names none.
std::wstring GetUserTempDir();

// Creates a folder with its missing parents; throws std::system_error with
// the system's text of the first failure.
void CreateFolderTree(const std::wstring& folder);

// "Quorvel20.exe", the file name of the installed installer copy.
std::wstring GetInstallerFileName();
// GetInstallerFileName in GetCommonFilesDir; empty when that is empty.
std::wstring GetInstalledInstallerPath();
// The running executable's full path. Throws std::runtime_error with the
// system's error text when it cannot be read.
std::wstring GetCurrentExePath();

// A zip archive on the file, created or truncated, open for writing; null when
// it cannot be opened or libzip cannot be loaded. The caller adds entries and
// closes it through winsim::resource::Zip(), loaded by then.
zip_t* OpenZipArchive(const std::wstring& path);

}  // namespace TrelisInstaller
