// The shell's special folders and the system folders of the machine.
#include "environment_internal.h"

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/memory.h>
#include <winsim/winpath.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>

namespace winsim::env {
namespace {

std::optional<std::wstring> Under(const Variables& v, std::wstring_view name, std::wstring_view rest = {}) {
  const std::wstring* base = Find(v, name);
  if (!base || base->empty()) return std::nullopt;
  return rest.empty() ? *base : winpath::Join(*base, rest);
}

std::wstring WindowsFolder(const Variables& v) {
  const std::wstring* root = Find(v, L"SystemRoot");
  return root && !root->empty() ? *root : L"C:\\Windows";
}

std::wstring SystemX86Folder(const Variables& v) {
  return winpath::Join(WindowsFolder(v), Machine::Current().Is64Bit() ? L"SysWOW64" : L"System32");
}

// The folder of a CSIDL (without flags); nothing for an id this machine does not know.
std::optional<std::wstring> SpecialFolder(int csidl, bool* known) {
  const Variables v = MachineEnvironment(Account::User);
  const bool wow64 = Machine::Current().Is64Bit();
  *known = true;
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      return Under(v, L"USERPROFILE", L"Desktop");
    case CSIDL_PROGRAMS:
      return Under(v, L"APPDATA", L"Microsoft\\Windows\\Start Menu\\Programs");
    case CSIDL_PERSONAL:
      return Under(v, L"USERPROFILE", L"Documents");
    case CSIDL_STARTUP:
      return Under(v, L"APPDATA", L"Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    case CSIDL_STARTMENU:
      return Under(v, L"APPDATA", L"Microsoft\\Windows\\Start Menu");
    case CSIDL_COMMON_STARTMENU:
      return Under(v, L"ProgramData", L"Microsoft\\Windows\\Start Menu");
    case CSIDL_COMMON_PROGRAMS:
      return Under(v, L"ProgramData", L"Microsoft\\Windows\\Start Menu\\Programs");
    case CSIDL_COMMON_STARTUP:
      return Under(v, L"ProgramData", L"Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    case CSIDL_COMMON_DESKTOPDIRECTORY:
      return Under(v, L"PUBLIC", L"Desktop");
    case CSIDL_APPDATA:
      return Under(v, L"APPDATA");
    case CSIDL_LOCAL_APPDATA:
      return Under(v, L"LOCALAPPDATA");
    case CSIDL_COMMON_APPDATA:
      return Under(v, L"ProgramData");
    case CSIDL_WINDOWS:
      return WindowsFolder(v);
    case CSIDL_SYSTEM:
      return winpath::Join(WindowsFolder(v), L"System32");
    case CSIDL_SYSTEMX86:
      return SystemX86Folder(v);
    case CSIDL_PROGRAM_FILES:
      return Under(v, L"ProgramFiles");
    case CSIDL_PROGRAM_FILESX86:
      return Under(v, wow64 ? L"ProgramFiles(x86)" : L"ProgramFiles");
    case CSIDL_PROGRAM_FILES_COMMON:
      return Under(v, L"CommonProgramFiles");
    case CSIDL_PROGRAM_FILES_COMMONX86:
      return Under(v, wow64 ? L"CommonProgramFiles(x86)" : L"CommonProgramFiles");
    case CSIDL_PROFILE:
      return Under(v, L"USERPROFILE");
    case CSIDL_COMMON_DOCUMENTS:
      return Under(v, L"PUBLIC", L"Documents");
    default:
      *known = false;
      return std::nullopt;
  }
}

// The path of a CSIDL (without flags), creating the folder when asked.
HRESULT FolderPath(int csidl, bool create, bool failed, std::wstring& path) {
  bool known = false;
  const auto found = SpecialFolder(csidl, &known);
  if (!known) return E_INVALIDARG;
  if (!found || found->size() >= MAX_PATH || failed) return E_FAIL;
  if (create) {
    try {
      std::error_code ec;
      std::filesystem::create_directories(Machine::Current().HostPath(*found), ec);
      if (ec) return HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
    } catch (const MachineError&) {
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
  }
  path = *found;
  return S_OK;
}

HRESULT FolderPathInBuffer(const char* call, int folder, LPWSTR buffer) {
  if (!buffer) return E_INVALIDARG;
  buffer[0] = L'\0';
  const int csidl = folder & ~CSIDL_FLAG_MASK;
  std::wstring path;
  const HRESULT hr = FolderPath(csidl, folder & CSIDL_FLAG_CREATE, FailureListed(call, csidl), path);
  if (SUCCEEDED(hr)) std::wmemcpy(buffer, path.c_str(), path.size() + 1);
  return hr;
}

struct KnownFolder {
  const KNOWNFOLDERID& id;
  int csidl;
};
const KnownFolder kKnownFolders[] = {
    {FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY},
    {FOLDERID_Documents, CSIDL_PERSONAL},
    {FOLDERID_Programs, CSIDL_PROGRAMS},
    {FOLDERID_StartMenu, CSIDL_STARTMENU},
    {FOLDERID_Startup, CSIDL_STARTUP},
    {FOLDERID_CommonStartMenu, CSIDL_COMMON_STARTMENU},
    {FOLDERID_CommonPrograms, CSIDL_COMMON_PROGRAMS},
    {FOLDERID_CommonStartup, CSIDL_COMMON_STARTUP},
    {FOLDERID_PublicDesktop, CSIDL_COMMON_DESKTOPDIRECTORY},
    {FOLDERID_RoamingAppData, CSIDL_APPDATA},
    {FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
    {FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},
    {FOLDERID_Windows, CSIDL_WINDOWS},
    {FOLDERID_System, CSIDL_SYSTEM},
    {FOLDERID_SystemX86, CSIDL_SYSTEMX86},
    {FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
    {FOLDERID_ProgramFilesX86, CSIDL_PROGRAM_FILESX86},
    {FOLDERID_ProgramFilesCommon, CSIDL_PROGRAM_FILES_COMMON},
    {FOLDERID_ProgramFilesCommonX86, CSIDL_PROGRAM_FILES_COMMONX86},
    {FOLDERID_Profile, CSIDL_PROFILE},
    {FOLDERID_PublicDocuments, CSIDL_COMMON_DOCUMENTS},
};

std::string GuidText(const GUID& id) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
                id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                id.Data4[6], id.Data4[7]);
  return text;
}

UINT SystemFolder(const std::wstring& folder, LPWSTR buffer, UINT size) {
  SetLastError(ERROR_SUCCESS);
  return CopyOut(folder, buffer, size);
}

}  // namespace
}  // namespace winsim::env

using namespace winsim::env;

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  return FolderPathInBuffer("SHGetFolderPathW", folder, path);
}

BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int folder, BOOL create) {
  const HRESULT hr =
      FolderPathInBuffer("SHGetSpecialFolderPathW", create ? (folder | CSIDL_FLAG_CREATE) : folder, path);
  if (FAILED(hr)) {
    SetLastError(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE, PWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  for (const auto& folder : kKnownFolders) {
    if (!(folder.id == id)) continue;
    std::wstring found;
    const HRESULT hr = FolderPath(folder.csidl, flags & KF_FLAG_CREATE,
                                  FailureListed("SHGetKnownFolderPath", GuidText(id)), found);
    if (FAILED(hr)) return hr;
    auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((found.size() + 1) * sizeof(wchar_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::wmemcpy(copy, found.c_str(), found.size() + 1);
    *path = copy;
    return S_OK;
  }
  return E_INVALIDARG;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  if (auto code = InjectedFailure("GetWindowsDirectoryW", ERROR_ACCESS_DENIED)) {
    SetLastError(*code);
    return 0;
  }
  return SystemFolder(WindowsFolder(MachineEnvironment(Account::User)), buffer, size);
}

UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return SystemFolder(WindowsFolder(MachineEnvironment(Account::User)), buffer, size);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return SystemFolder(winsim::winpath::Join(WindowsFolder(MachineEnvironment(Account::User)), L"System32"),
                      buffer, size);
}

UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size) {
  if (!winsim::Machine::Current().Is64Bit()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  return SystemFolder(SystemX86Folder(MachineEnvironment(Account::User)), buffer, size);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  if (auto code = InjectedFailure("GetTempPathW", ERROR_PATH_NOT_FOUND)) {
    SetLastError(*code);
    return 0;
  }
  const Variables variables = ProcessEnvironment();
  std::wstring folder;
  for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
    if (const std::wstring* value = Find(variables, name); value && !value->empty()) {
      folder = *value;
      break;
    }
  }
  if (folder.empty()) folder = WindowsFolder(MachineEnvironment(Account::User));
  if (folder.back() != L'\\') folder += L'\\';
  SetLastError(ERROR_SUCCESS);
  return CopyOut(folder, buffer, size);
}
