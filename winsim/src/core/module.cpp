/*
 * Answers queries for module handles and module paths with fixed handle values, without loading
 * anything. The running executable has one handle, and the system libraries known by name get
 * theirs from their place in a table. The A calls convert their text and go through the W calls.
 * ExecutablePath reads the link of the running process anew at each use, and both the path query
 * and the lookup by name depend on it.
 */
#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/text.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

HMODULE ExecutableModule() {
  return reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x400000));
}

// Modules of the system that programs look up by name; their functions are
// reached through the winsim calls themselves. "shcore.dll" exists from
// Windows 8.1 (6.3) on.
HMODULE SystemModule(std::wstring_view name) {
  // A handle follows from the index in this list: user32.dll at index 2 gets 0x7FF00000 + 2 *
  // 0x10000 = 0x7FF20000. Reordering the names changes their handles.
  static const wchar_t* const kKnown[] = {L"kernel32.dll", L"ntdll.dll", L"user32.dll", L"advapi32.dll",
                                          L"shell32.dll",  L"ole32.dll", L"shcore.dll"};
  std::wstring lower = winsim::ToLower(name);
  // A name without a dot means a DLL, so "kernel32" and "KERNEL32.DLL" find the same entry.
  if (lower.find(L'.') == std::wstring::npos) lower += L".dll";
  if (lower == L"shcore.dll") {
    const auto& os = winsim::Machine::Current().Os();
    if (os.major < 6 || (os.major == 6 && os.minor < 3)) return nullptr;
  }
  for (size_t i = 0; i < std::size(kKnown); ++i)
    if (lower == kKnown[i])
      return reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x7FF00000 + i * 0x10000));
  return nullptr;
}

// The path the program was started from, as Windows keeps it for a loaded
// image. The host's link names an image whose file another process replaced
// or deleted since with " (deleted)" after its path; that is no part of it.
std::wstring ExecutablePath() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat image;
  // The suffix alone proves nothing, as a file may really bear such a name; a link count of zero
  // shows that the running image has lost its own.
  if (exe.ends_with(kDeleted) && ::stat("/proc/self/exe", &image) == 0 && image.st_nlink == 0)
    exe.resize(exe.size() - kDeleted.size());
  return winsim::Machine::Current().WindowsPath(exe);
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (module && module != ExecutableModule()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::wstring path = ExecutablePath();
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a place too. A path of 10 characters with size 10 is cut to 9 plus the
  // terminator, and the returned 10, equal to size, tells the caller of the cut.
  if (path.size() >= size) {
    std::wmemcpy(fileName, path.c_str(), size - 1);
    fileName[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::wmemcpy(fileName, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::wstring wide(32768, L'\0');
  const DWORD n = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
  if (n == 0) return 0;
  // The caller's size is checked against the UTF-8 form, which can take more bytes than the path
  // has characters.
  const std::string narrow = winsim::ToUtf8(wide.substr(0, n));
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (narrow.size() >= size) {
    std::memcpy(fileName, narrow.c_str(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, narrow.c_str(), narrow.size() + 1);
  return static_cast<DWORD>(narrow.size());
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return ExecutableModule();
  if (HMODULE m = SystemModule(moduleName)) return m;
  const std::wstring exe = ExecutablePath();
  std::wstring name = moduleName;
  // Without a backslash in the path, npos + 1 wraps to 0 and the whole string is compared.
  const auto slash = exe.find_last_of(L'\\');
  if (winsim::EqualsNoCase(name, exe.substr(slash + 1)) || winsim::EqualsNoCase(name, exe))
    return ExecutableModule();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) return ExecutableModule();
  const std::wstring wide = winsim::FromUtf8(moduleName);
  return GetModuleHandleW(wide.c_str());
}
