/*
 * Turns an edition's table row into full folder paths by asking the shell for a base folder and
 * adding a name from the row. The native Program Files folder is the exception, taken from the
 * environment first. Nothing is cached, and a failure shows up as an empty string, which callers
 * must test before they add a file name.
 */
#include "removal/EditionFolders.h"

#include <optional>

#include <winsim/environment.h>
#include <winsim/handles.h>
#include <winsim/sysinfo.h>

#include "removal/RegistryHelpers.h"

namespace RemovalTool {
namespace {

// The shell's folder + "\" + name + "\"; empty without the folder or the name.
std::wstring Under(int csidl, const std::wstring& name) {
  // Without this test an empty managerFolder would yield the Program Files folder itself, and
  // callers delete what they get.
  if (name.empty()) return {};
  const auto base = ShellFolder(csidl);
  return base ? *base + L"\\" + name + L"\\" : L"";
}

std::wstring NativeProgramFiles() {
  wchar_t value[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"ProgramW6432", value, MAX_PATH);
  // The call returns 0 for a missing variable and the needed size when the buffer is too small;
  // only a length below MAX_PATH means the value was copied.
  if (n > 0 && n < MAX_PATH) return value;
  auto shell = ShellFolder(CSIDL_PROGRAM_FILES);
  if (!shell) return {};
  RemoveX86Suffix(*shell);
  return *shell;
}

}  // namespace

std::optional<std::wstring> ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return std::nullopt;
  return std::wstring(path);
}

std::wstring ProgramFilesFolder(const EditionData& edition) {
  return Under(CSIDL_PROGRAM_FILES, edition.productName);
}

std::wstring NativeProgramFilesFolder(const EditionData& edition) {
  // Asked at every call: the answer belongs to the machine, not to this process.
  BOOL wow64 = FALSE;
  // True only for a 32-bit process on 64-bit Windows. Otherwise the shell's Program Files folder
  // is already the native one, and ProgramFilesFolder covers it.
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return {};
  const std::wstring base = NativeProgramFiles();
  return base.empty() ? L"" : base + L"\\" + edition.productName + L"\\";
}

std::wstring ManagerFolder(const EditionData& edition) {
  return Under(CSIDL_PROGRAM_FILES, edition.managerFolder);
}

std::wstring AppDataFolder(const EditionData& edition) {
  return Under(CSIDL_APPDATA, edition.productName);
}

std::wstring CommonAppDataFolder(const EditionData& edition) {
  return Under(CSIDL_COMMON_APPDATA, edition.productName);
}

std::wstring CompanyAppDataFolder(const EditionData& edition) {
  return Under(CSIDL_APPDATA, edition.companyFolder);
}

std::wstring StatisticsDllPath(const EditionData& edition) {
  const std::wstring folder = CommonAppDataFolder(edition);
  return folder.empty() ? L"" : folder + L"Installation\\Statistics.dll";
}

std::wstring CommonProgramsFolder(const EditionData& edition) {
  return Under(CSIDL_COMMON_PROGRAMS, edition.productName);
}

std::wstring QuickLaunchFolder() {
  const auto base = ShellFolder(CSIDL_APPDATA);
  return base ? *base + L"\\Microsoft\\Internet Explorer\\Quick Launch\\" : L"";
}

std::wstring CommonDesktopFolder() {
  return ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY).value_or(L"");
}

}  // namespace RemovalTool
