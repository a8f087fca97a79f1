/*
 * Walks to a folder one name at a time from the drive's root, then works on its entries relative
 * to the handle it ended with. OpenPath chains OpenFolder or CreateFolder; both go through
 * OpenRelative, which opens a link itself instead of its target, and ExpectFolder, which then
 * refuses that link. Methods that yield a folder or a listing throw FileLayerError, while those
 * for single entries hand back a handle or a Windows error. StillAtPath repeats the walk and
 * compares identities, since a held handle stays with its folder even when the path has come to
 * lead elsewhere.
 */
#include "fs/FolderHandle.h"

#include <cstddef>
#include <cstring>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

namespace FSUtilBase {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | SYNCHRONIZE;

ACCESS_MASK AccessFor(FolderHandle::Use use) {
  switch (use) {
    case FolderHandle::Use::Delete:
      return kListAccess | DELETE;
    case FolderHandle::Use::Secure:
      return kListAccess | DELETE | WRITE_DAC | WRITE_OWNER;
    case FolderHandle::Use::List:
      break;
  }
  return kListAccess;
}
constexpr DWORD kListBuffer = 64 * 1024;

[[noreturn]] void Throw(const std::wstring& path, const char* what, DWORD error) {
  throw FileLayerError(winsim::ToUtf8(path) + ": " + what + " (error " + std::to_string(error) + ")", error);
}

// Opens (FILE_OPEN), creates (FILE_CREATE) or either (FILE_OPEN_IF) `name`
// in the folder `root` without following a link.
HANDLE OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG options,
                    ULONG disposition = FILE_OPEN, ULONG share = kShareAll) {
  std::wstring text = name;
  // Both lengths count bytes, not characters, and leave out the terminator.
  UNICODE_STRING objectName{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                            static_cast<USHORT>(text.size() * sizeof(WCHAR)), text.data()};
  OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), root,    &objectName,
                               OBJ_CASE_INSENSITIVE,      nullptr, nullptr};
  IO_STATUS_BLOCK status{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS result =
      NtCreateFile(&handle, access, &attributes, &status, nullptr, 0, share, disposition,
                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(result)) {
    // NtCreateFile reports through its return value, but the callers read GetLastError, so the
    // status is translated and stored there.
    SetLastError(RtlNtStatusToDosError(result));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Whether the two handles name one file: the same volume and file index.
bool SameFile(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  // A file index is unique only within its volume, hence the serial number. A failed query counts
  // as "not the same".
  return GetFileInformationByHandle(one, &first) && GetFileInformationByHandle(other, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

DWORD AttributesOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  return GetFileInformationByHandle(handle, &information) ? information.dwFileAttributes
                                                          : INVALID_FILE_ATTRIBUTES;
}

// A folder handle that is not a link's; throws otherwise.
void ExpectFolder(HANDLE handle, const std::wstring& path) {
  const DWORD attributes = AttributesOf(handle);
  if (attributes == INVALID_FILE_ATTRIBUTES) Throw(path, "reading its attributes failed", GetLastError());
  // Tested before the folder bit: a junction carries that bit too and would pass for a plain
  // folder.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    throw LinkedPathError(winsim::ToUtf8(path) + ": a link or junction", ERROR_STOPPED_ON_SYMLINK);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) Throw(path, "not a folder", ERROR_DIRECTORY);
}

// Only marks the file or folder; it goes when its last handle closes. A folder that still has
// entries is refused here.
DWORD Disposed(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)
             ? ERROR_SUCCESS
             : GetLastError();
}

}  // namespace

FolderHandle::FolderHandle(HANDLE handle, std::wstring path) : handle_(handle), path_(std::move(path)) {}

FolderHandle FolderHandle::Open(const std::wstring& path, Use use) {
  return OpenPath(path, use, false);
}

FolderHandle FolderHandle::OpenOrCreate(const std::wstring& path, Use use) {
  return OpenPath(path, use, true);
}

FolderHandle FolderHandle::OpenPath(const std::wstring& path, Use use, bool create) {
  const std::wstring full = winsim::winpath::Normalize(path);
  // "C:\Data" passes; "C:Data" is relative to the drive's current folder and fails on its third
  // character.
  if (!winsim::winpath::DriveLetter(full) || full.size() < 3 || !winsim::winpath::IsSeparator(full[2]))
    Throw(path, "not a full path on a drive", ERROR_INVALID_NAME);
  const std::wstring root = full.substr(0, 3);
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE handle = CreateFileW(root.c_str(), kListAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Throw(root, "opening failed", GetLastError());
  FolderHandle folder(handle, root);
  ExpectFolder(folder.get(), root);
  // For "C:\Data\Logs" the first round takes "Data" (3 to 7) with Use::List, the second "Logs" (8
  // to 12, the full size) with the caller's `use`. For "C:\" alone the loop does not run, and the
  // root keeps list access whatever `use` says.
  for (std::size_t start = 3; start < full.size();) {
    std::size_t end = full.find(L'\\', start);
    if (end == std::wstring::npos) end = full.size();
    const std::wstring name = full.substr(start, end - start);
    const Use step = end == full.size() ? use : Use::List;
    // The next folder is opened before the assignment closes the handle of the one above, which it
    // needs as its root.
    folder = create ? folder.CreateFolder(name, Creation::IfMissing, step) : folder.OpenFolder(name, step);
    start = end + 1;
  }
  return folder;
}

FolderHandle FolderHandle::OpenFolder(const std::wstring& name, Use use) const {
  const std::wstring path = winsim::winpath::Join(path_, name);
  const HANDLE handle = OpenRelative(get(), name, AccessFor(use), FILE_DIRECTORY_FILE);
  if (handle == INVALID_HANDLE_VALUE) Throw(path, "opening failed", GetLastError());
  // Owned before the check, so that the handle is closed when ExpectFolder throws.
  FolderHandle folder(handle, path);
  ExpectFolder(folder.get(), path);
  return folder;
}

FolderHandle FolderHandle::CreateFolder(const std::wstring& name, Creation creation, Use use) const {
  const std::wstring path = winsim::winpath::Join(path_, name);
  // FILE_OPEN_IF also opens a link standing at the name; ExpectFolder below turns it down.
  const HANDLE handle = OpenRelative(get(), name, AccessFor(use), FILE_DIRECTORY_FILE,
                                     creation == Creation::New ? FILE_CREATE : FILE_OPEN_IF);
  if (handle == INVALID_HANDLE_VALUE) Throw(path, "creating failed", GetLastError());
  FolderHandle folder(handle, path);
  ExpectFolder(folder.get(), path);
  return folder;
}

HANDLE FolderHandle::OpenEntry(const std::wstring& name, ACCESS_MASK access, DWORD share) const {
  return OpenRelative(get(), name, access, 0, FILE_OPEN, share);
}

HANDLE FolderHandle::CreateEntry(const std::wstring& name, ACCESS_MASK access, DWORD share) const {
  return OpenRelative(get(), name, access, FILE_NON_DIRECTORY_FILE, FILE_CREATE, share);
}

HANDLE FolderHandle::RecreateEntry(const std::wstring& name, ACCESS_MASK access, DWORD share) const {
  // A missing entry is fine, as there is nothing to clear away. If the name is taken again before
  // CreateEntry runs, that call fails instead of opening the newcomer.
  const DWORD deleted = DeleteEntry(name);
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    SetLastError(deleted);
    return INVALID_HANDLE_VALUE;
  }
  return CreateEntry(name, access, share);
}

DWORD FolderHandle::MoveHere(HANDLE entry, const std::wstring& name) const {
  // The name follows the structure's fixed part, so the buffer is sized for both. The vector's
  // zeros supply the terminator, which FileNameLength does not count.
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(WCHAR));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = get();
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
  std::memcpy(rename->FileName, name.data(), name.size() * sizeof(WCHAR));
  return SetFileInformationByHandle(entry, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))
             ? ERROR_SUCCESS
             : GetLastError();
}

std::vector<FolderHandle::Entry> FolderHandle::List() const {
  std::vector<Entry> entries;
  std::vector<unsigned char> buffer(kListBuffer);
  // The first call restarts the enumeration, so a second List on the same handle begins at the
  // first entry again; later calls continue.
  auto infoClass = FileFullDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(get(), infoClass, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    infoClass = FileFullDirectoryInfo;
    for (std::size_t offset = 0;;) {
      const auto* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + offset);
      // FileName has no terminator, and its length is in bytes.
      entries.push_back({std::wstring(record->FileName, record->FileNameLength / sizeof(WCHAR)),
                         record->FileAttributes, static_cast<std::uint64_t>(record->EndOfFile.QuadPart),
                         record->LastWriteTime.QuadPart});
      if (!record->NextEntryOffset) break;
      offset += record->NextEntryOffset;
    }
  }
  // The loop ends on a failed call; only ERROR_NO_MORE_FILES means the listing is complete.
  if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) Throw(path_, "listing failed", error);
  return entries;
}

DWORD FolderHandle::DeleteEntry(const std::wstring& name, bool clearReadOnly) const {
  const FileHandle entry(OpenEntry(name, DELETE | (clearReadOnly ? FILE_WRITE_ATTRIBUTES : 0)));
  if (entry.get() == INVALID_HANDLE_VALUE) return GetLastError();
  const DWORD attributes = AttributesOf(entry.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  // A link to a folder has both bits and may be deleted, since only the link goes.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return ERROR_ACCESS_DENIED;
  if (clearReadOnly && (attributes & FILE_ATTRIBUTE_READONLY)) {
    const DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
    FILE_BASIC_INFO basic{};
    // Zero in FILE_BASIC_INFO means "leave unchanged", so a file whose sole attribute was
    // read-only gets FILE_ATTRIBUTE_NORMAL instead. The zeroed times stay as they are for the same
    // reason.
    basic.FileAttributes = cleared ? cleared : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic);
  }
  return Disposed(entry.get());
}

bool FolderHandle::StillAtPath() const {
  try {
    // The reopened folder lives until the comparison is done. A link or a missing folder on the
    // way throws, which counts as no longer there.
    return SameFile(get(), Open(path_).get());
  } catch (const FileLayerError&) {
    return false;
  }
}

bool FolderHandle::StillLeadsTo(const std::wstring& name, HANDLE file) const {
  // Reading attributes alone is no use of the file's data: it goes with any sharing of the holder.
  const FileHandle found(OpenEntry(name, FILE_READ_ATTRIBUTES));
  // The entry is looked up through the held handle, which says nothing about the path, so
  // StillAtPath must confirm that as well.
  return found.get() != INVALID_HANDLE_VALUE && SameFile(file, found.get()) && StillAtPath();
}

// This object's own handle keeps the marked folder in existence until it is closed.
DWORD FolderHandle::Delete() const {
  return Disposed(get());
}

DWORD DeleteFileThroughFolder(const std::wstring& path) {
  try {
    return FolderHandle::Open(winsim::winpath::Parent(path)).DeleteEntry(winsim::winpath::FileName(path));
  } catch (const FileLayerError& e) {
    // Failures on the way to the folder come back as codes, like those of DeleteEntry.
    return e.error();
  }
}

}  // namespace FSUtilBase
