#include "fs/AtomicFileWriter.h"

#include <sys/random.h>

#include <cerrno>
#include <cwchar>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "fs/FileHandle.h"
#include "security/AdministratorsOnly.h"

namespace FSUtilBase {
namespace {

constexpr std::wstring_view kTemporaryMark = L".tmp.";
constexpr std::size_t kTemporaryDigits = 16;
constexpr int kNameAttempts = 8;
constexpr DWORD kChunk = 1u << 20;

std::mutex g_forcedMutex;
std::wstring g_forcedDigits;

class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::wstring& path, const std::string& why) {
  throw WriteError("Failed to write " + winsim::ToUtf8(path) + ": " + why);
}

[[noreturn]] void FailWithError(const std::wstring& path, const char* step, DWORD error) {
  Fail(path, std::string(step) + " failed (error " + std::to_string(error) + ")");
}

std::wstring RandomDigits() {
  {
    std::lock_guard lock(g_forcedMutex);
    if (!g_forcedDigits.empty()) return g_forcedDigits;
  }
  unsigned char bytes[kTemporaryDigits / 2];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw WriteError("no random bytes for a temporary name");
    filled += static_cast<std::size_t>(n);
  }
  std::wstring digits;
  for (const unsigned char b : bytes) {
    wchar_t pair[3];
    std::swprintf(pair, 3, L"%02x", b);
    digits += pair;
  }
  return digits;
}

bool IsTemporaryOf(std::wstring_view entry, std::wstring_view target) {
  if (entry.size() != target.size() + kTemporaryMark.size() + kTemporaryDigits ||
      !winsim::winpath::Equal(entry.substr(0, target.size()), target) ||
      entry.substr(target.size(), kTemporaryMark.size()) != kTemporaryMark)
    return false;
  for (const wchar_t c : entry.substr(target.size() + kTemporaryMark.size()))
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  return true;
}

// Removes the target's temporaries that nobody holds open; one that is being
// written refuses with a sharing violation and stays.
void RemoveDebris(const std::wstring& folder, const std::wstring& name) {
  const std::wstring pattern = winsim::winpath::Join(folder, name + std::wstring(kTemporaryMark) + L"*");
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsTemporaryOf(found.cFileName, name))
      continue;
    DeleteFileW(winsim::winpath::Join(folder, found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Only the file's owner may use it: a protected list with one entry for the owner.
void RestrictToOwner(const std::wstring& temp) {
  PSID ownerRights = nullptr;
  if (!ConvertStringSidToSidW(L"S-1-3-4", &ownerRights))
    FailWithError(temp, "the owner's SID", GetLastError());
  const DWORD aclSize = sizeof(ACL) + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + GetLengthSid(ownerRights);
  std::vector<DWORD> buffer((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  InitializeAcl(acl, aclSize, ACL_REVISION);
  AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, ownerRights);
  std::wstring name = temp;
  const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, acl, nullptr);
  LocalFree(ownerRights);
  if (error != ERROR_SUCCESS) FailWithError(temp, "restricting access", error);
}

// Creates the temporary file without sharing; a name that is taken (also by a
// link) is never opened.
HANDLE CreateTemporary(const std::wstring& path, std::wstring& temp) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp = path + std::wstring(kTemporaryMark) + RandomDigits();
    const HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      FailWithError(path, "creating the temporary file", error);
  }
  Fail(path, "no free temporary name");
}

void WriteAll(const std::wstring& path, HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD size = bytes.size() < kChunk ? static_cast<DWORD>(bytes.size()) : kChunk;
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), size, &written, nullptr))
      FailWithError(path, "WriteFile", GetLastError());
    bytes.remove_prefix(written);
  }
}

// One attempt; false when the temporary was removed as debris before it could
// be moved (by a concurrent writer of the same target, between close and move).
bool TryWrite(const std::wstring& path, std::string_view bytes, FileAccess access) {
  RemoveDebris(winsim::winpath::Parent(path), winsim::winpath::FileName(path));
  std::wstring temp;
  FileHandle file(CreateTemporary(path, temp));
  try {
    if (access == FileAccess::OwnerOnly) RestrictToOwner(temp);
    if (access == FileAccess::AdministratorsOnly && !RestrictToAdministrators(temp))
      FailWithError(path, "restricting access", GetLastError());
    WriteAll(path, file.get(), bytes);
    if (!FlushFileBuffers(file.get())) FailWithError(path, "FlushFileBuffers", GetLastError());
    if (!file.Close()) FailWithError(path, "CloseHandle", GetLastError());
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return false;
      FailWithError(path, "MoveFileExW", error);
    }
  } catch (...) {
    file.Close();
    DeleteFileW(temp.c_str());
    throw;
  }
  // Readers check the list of the final name.
  if (access == FileAccess::AdministratorsOnly && !RestrictToAdministrators(path))
    FailWithError(path, "restricting access", GetLastError());
  return true;
}

}  // namespace

void WriteFileAtomic(const std::wstring& path, std::string_view bytes, FileAccess access) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt)
    if (TryWrite(path, bytes, access)) return;
  Fail(path, "the temporary file vanished before it was moved");
}

void SetTemporaryNameForTesting(std::wstring digits) {
  std::lock_guard lock(g_forcedMutex);
  g_forcedDigits = std::move(digits);
}

}  // namespace FSUtilBase
