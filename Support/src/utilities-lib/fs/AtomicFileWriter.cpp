#include "fs/AtomicFileWriter.h"

#include <sys/random.h>

#include <cerrno>
#include <cwchar>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/handles.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "security/AdministratorsOnly.h"
#include "security/GrantEveryoneAccess.h"
#include "security/OwnerAndList.h"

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
void RemoveDebris(const FolderHandle& folder, const std::wstring& name) {
  for (const FolderHandle::Entry& entry : folder.List())
    if (!entry.IsFolder() && IsTemporaryOf(entry.name, name)) folder.DeleteEntry(entry.name);
}

// Only the file's owner may use it: a protected list with one entry for the owner.
void RestrictToOwner(const std::wstring& path, HANDLE file) {
  PSID ownerRights = nullptr;
  if (!ConvertStringSidToSidW(L"S-1-3-4", &ownerRights))
    FailWithError(path, "the owner's SID", GetLastError());
  const DWORD aclSize = sizeof(ACL) + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + GetLengthSid(ownerRights);
  std::vector<DWORD> buffer((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  InitializeAcl(acl, aclSize, ACL_REVISION);
  AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, ownerRights);
  const DWORD error =
      SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, acl, nullptr);
  LocalFree(ownerRights);
  if (error != ERROR_SUCCESS) FailWithError(path, "restricting access", error);
}

// The owner and list of the file at the target's name, when `access` keeps
// them and a file stands there.
std::optional<OwnerAndList> ReplacedFiles(const FolderHandle& folder, const std::wstring& path,
                                          FileAccess access) {
  if (access != FileAccess::AsReplacedElseOwnerOnly) return std::nullopt;
  const FileHandle target(folder.OpenEntry(winsim::winpath::FileName(path), READ_CONTROL));
  if (target.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    FailWithError(path, "opening the replaced file", error);
  }
  auto kept = OwnerAndList::Of(target.get());
  if (!kept) FailWithError(path, "reading the replaced file's owner and list", GetLastError());
  return kept;
}

// Sets the list `access` asks for on the file the handle holds; `kept` those
// of the replaced file.
void Restrict(const std::wstring& path, HANDLE file, FileAccess access,
              const std::optional<OwnerAndList>& kept) {
  if (kept) {
    if (const DWORD error = kept->ApplyTo(file); error != ERROR_SUCCESS)
      FailWithError(path, "keeping the replaced file's owner and list", error);
    return;
  }
  if (access == FileAccess::OwnerOnly || access == FileAccess::AsReplacedElseOwnerOnly)
    RestrictToOwner(path, file);
  if (access == FileAccess::AdministratorsOnly && !RestrictToAdministrators(file))
    FailWithError(path, "restricting access", GetLastError());
  if (access == FileAccess::SharedByEveryone && !GrantEveryoneAccess(file))
    FailWithError(path, "sharing access", GetLastError());
}

// Creates the temporary file in the target's folder, without sharing; a name
// that is taken (also by a link) is never opened.
HANDLE CreateTemporary(const FolderHandle& folder, const std::wstring& path) {
  const std::wstring name = winsim::winpath::FileName(path);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::wstring temp = name + std::wstring(kTemporaryMark) + RandomDigits();
    const HANDLE file = folder.CreateEntry(temp, GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER);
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

// The target's folder, opened from the drive's root without passing a link.
FolderHandle OpenFolderOf(const std::wstring& path) {
  try {
    return FolderHandle::Open(winsim::winpath::Parent(path));
  } catch (const FileLayerError& e) {
    Fail(path, e.what());
  }
}

}  // namespace

void WriteFileAtomic(const std::wstring& path, std::string_view bytes, FileAccess access) {
  const FolderHandle folder = OpenFolderOf(path);
  try {
    RemoveDebris(folder, winsim::winpath::FileName(path));
  } catch (const FileLayerError& e) {
    Fail(path, e.what());
  }
  const std::optional<OwnerAndList> kept = ReplacedFiles(folder, path, access);
  FileHandle file(CreateTemporary(folder, path));
  // The temporary is held without sharing from its creation until it stands
  // at the target's name: nobody can change, remove or swap it meanwhile. Its
  // list is set through that handle, before the first byte and again under the
  // final name, where readers check it.
  try {
    Restrict(path, file.get(), access, kept);
    WriteAll(path, file.get(), bytes);
    if (!FlushFileBuffers(file.get())) FailWithError(path, "FlushFileBuffers", GetLastError());
    if (const DWORD error = folder.MoveHere(file.get(), winsim::winpath::FileName(path));
        error != ERROR_SUCCESS)
      FailWithError(path, "renaming the temporary file", error);
  } catch (...) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
    throw;
  }
  Restrict(path, file.get(), access, kept);
  if (!file.Close()) FailWithError(path, "CloseHandle", GetLastError());
}

void SetTemporaryNameForTesting(std::wstring digits) {
  std::lock_guard lock(g_forcedMutex);
  g_forcedDigits = std::move(digits);
}

}  // namespace FSUtilBase
