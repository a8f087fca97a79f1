#include "storage/FileSystemStorage.h"

#include <chrono>
#include <thread>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/winpath.h>

#include "errors/ErrorText.h"
#include "log/Log.h"

namespace GuiFramework {

namespace {

constexpr int kOpenAttempts = 3;
constexpr std::chrono::milliseconds kSharingWait{250};
// Pages, style sheets, images and catalogues are a few MiB at most.
constexpr DWORD kMaxItemSize = 16u << 20;

// The path as a standard stream writes a file-system path: in double quotes,
// with quotes and backslashes escaped.
std::wstring Quoted(const std::wstring& path) {
  std::wstring quoted = L"\"";
  for (wchar_t c : path) {
    if (c == L'"' || c == L'\\') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

bool IsRooted(const std::wstring& path) {
  return !path.empty() &&
         (winsim::winpath::IsSeparator(path.front()) || winsim::winpath::DriveLetter(path) != 0);
}

// True when ".." steps lead above the folder the path starts in.
bool LeavesBase(const std::wstring& path) {
  int depth = 0;
  std::wstring part;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !winsim::winpath::IsSeparator(path[i])) {
      part += path[i];
      continue;
    }
    if (part == L"..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != L".") {
      ++depth;
    }
    part.clear();
  }
  return false;
}

HANDLE OpenShared(const std::wstring& path) {
  for (int attempt = 1;; ++attempt) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return nullptr;
    std::this_thread::sleep_for(kSharingWait);
    if (attempt == kOpenAttempts) {
      SetLastError(error);
      return nullptr;
    }
  }
}

// A regular file (no link, second name of another file, pipe or device) of
// at most kMaxItemSize bytes; the last error says why not.
bool IsPlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      information.nNumberOfLinks != 1) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (information.nFileSizeHigh != 0 || information.nFileSizeLow > kMaxItemSize) {
    SetLastError(ERROR_FILE_INVALID);
    return false;
  }
  return true;
}

}  // namespace

FileSystemItem::FileSystemItem(std::wstring path) {
  LOG_UIEG(Trace) << L"constructor FileSystemItem: " << Quoted(path);
  file_ = OpenShared(path);
  const bool plain = file_ && IsPlainFile(file_);
  // The view spans the size taken before the mapping: a file that grows
  // meanwhile is read to that size, one that shrinks fails the view, and once
  // mapped the file cannot be truncated.
  LARGE_INTEGER size{};
  HANDLE mapping = nullptr;
  if (plain && GetFileSizeEx(file_, &size)) {
    if (size.QuadPart > 0 && size.QuadPart <= kMaxItemSize)
      mapping = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    else
      SetLastError(ERROR_FILE_INVALID);
  }
  if (mapping) view_ = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size.QuadPart));
  const DWORD error = GetLastError();
  if (mapping) CloseHandle(mapping);
  if (view_) {
    size_ = static_cast<std::uint32_t>(size.QuadPart);
  } else {
    LOG_UIEG(Error) << L"error while map file = " << Quoted(path) << L", "
                    << WinCommon::ErrorCodeToText(error);
  }
  LOG_UIEG(Trace) << "pointer = " << view_;
  LOG_UIEG(Trace) << "size = " << size_;
}

FileSystemItem::~FileSystemItem() {
  if (view_) UnmapViewOfFile(view_);
  if (file_) CloseHandle(file_);
}

FileSystemStorage::FileSystemStorage() {
  LOG_UIEG(Trace) << "constructor FileSystemStorage";
}

FileSystemStorage::~FileSystemStorage() {
  LOG_UIEG(Trace) << "destructor FileSystemStorage";
}

void FileSystemStorage::SetBaseDir(const std::wstring& folder) {
  LOG_UIEG(Trace) << L"base dir = " << folder;
  baseDir_ = folder;
}

std::shared_ptr<IStorageItem> FileSystemStorage::Load(const std::wstring& path) {
  LOG_UIEG(Trace) << L"request file id = " << path;
  if (IsRooted(path) || LeavesBase(path)) {
    LOG_UIEG(Error) << L"error while map file = " << Quoted(path) << L", the path leaves the base folder";
    return std::make_shared<FileSystemItem>();
  }
  std::wstring joined = baseDir_;
  if (!joined.empty() && !winsim::winpath::IsSeparator(joined.back())) joined += L'\\';
  joined += path;
  LOG_UIEG(Trace) << L"path = " << joined;
  return std::make_shared<FileSystemItem>(joined);
}

}  // namespace GuiFramework
