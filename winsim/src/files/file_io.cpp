// Open files: CreateFileW and the calls on file handles.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/path_at.h>

#include "end_traps.h"
#include "file_object.h"
#include "files_internal.h"
#include "name_traps.h"
#include "swap_traps.h"

namespace winsim::files::detail {
namespace {

HANDLE FailHandle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// Checks everything that can refuse the open before it touches the file, then opens the host
// descriptor, stores attributes and registers the open. The lock is held from the first look at
// the entry until its OpenRecord exists, so another open under the same lock cannot pass its
// sharing check in between.
HANDLE Create(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD disposition, DWORD flags) {
  if (!fileName || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
    return FailHandle(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(fileName);
  if (!host) return INVALID_HANDLE_VALUE;
  const DWORD access = SharingAccessOf(desiredAccess);
  if (disposition == TRUNCATE_EXISTING && !(access & kWriteAccess))
    return FailHandle(ERROR_INVALID_PARAMETER);

  MachineLock lock;
  // CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT look at a link itself.
  const bool noFollow = disposition == CREATE_NEW || (flags & FILE_FLAG_OPEN_REPARSE_POINT);
  const hostfile::PathAt at(*host);
  if (!at.ok()) return FailHandle(ErrorFromErrno(errno, *host));
  struct stat st;
  const bool exists = ::fstatat(at.dir(), at.name(), &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  if (!exists && errno != ENOENT) return FailHandle(ErrorFromErrno(errno, *host));
  const bool creates = !exists && disposition != OPEN_EXISTING;
  // CREATE_ALWAYS counts as a change even when only read access is asked for, because it empties
  // an existing file.
  const bool changes = (access & (kWriteAccess | kDeleteAccess)) || creates || disposition == CREATE_ALWAYS;
  if (changes && WriteDenied(fileName)) return INVALID_HANDLE_VALUE;
  const bool directory = exists && S_ISDIR(st.st_mode);
  const bool link = exists && S_ISLNK(st.st_mode);
  if (exists && disposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
  if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
    return FailHandle(ErrorFromErrno(ENOENT, *host));
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, without write access and with a
  // disposition that does not truncate it.
  if (directory && (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
                    disposition == TRUNCATE_EXISTING || (access & kWriteAccess)))
    return FailHandle(ERROR_ACCESS_DENIED);
  // A link is seen here only when noFollow is set, since otherwise fstatat reported what it points
  // to. Opening the link itself is allowed, truncating it is not.
  if (link && disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS)
    return FailHandle(ERROR_ACCESS_DENIED);
  const bool truncates = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  // The owner's write bit carries the read-only attribute. It refuses writing and truncation here,
  // but not an open that asks only to read or delete.
  const bool readOnly = exists && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
  if (readOnly && ((access & kWriteAccess) || truncates)) return FailHandle(ERROR_ACCESS_DENIED);
  if (exists && !SharingAllows(*host, access, shareMode)) return FailHandle(ERROR_SHARING_VIOLATION);
  if (truncates && IsUserMapped(*host)) return FailHandle(ERROR_USER_MAPPED_FILE);

  // A FIFO opens at once and reads what is there.
  int openFlags = O_CLOEXEC | O_NONBLOCK;
  if (link) {
    // O_PATH with O_NOFOLLOW yields a descriptor for the link itself. It cannot be read from,
    // which is why ReadFile answers for links without calling read.
    openFlags |= O_PATH | O_NOFOLLOW;
  } else if (directory) {
    openFlags |= O_RDONLY | O_DIRECTORY;
  } else {
    if ((access & kReadAccess) && (access & kWriteAccess))
      openFlags |= O_RDWR;
    else if (access & kWriteAccess)
      openFlags |= O_WRONLY;
    else
      openFlags |= O_RDONLY;
    if (!exists) openFlags |= O_CREAT | (disposition == CREATE_NEW ? O_EXCL : 0);
    if (noFollow) openFlags |= O_NOFOLLOW;
    // O_TRUNC goes only with a writing open, because POSIX leaves its effect with O_RDONLY
    // unspecified.
    if (truncates && (access & kWriteAccess)) openFlags |= O_TRUNC;
  }
  // A file opened without write access is truncated through a writing descriptor of its own.
  if (truncates && !(access & kWriteAccess)) {
    const hostfile::Descriptor writer(::openat(at.dir(), at.name(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!writer.ok() || ::ftruncate(writer.get(), 0) != 0) return FailHandle(ErrorFromErrno(errno, *host));
  }
  const int fd = ::openat(at.dir(), at.name(), openFlags, 0666);
  if (fd < 0) return FailHandle(ErrorFromErrno(errno, *host));
  if (!exists) KeepCreator(fd);

  if (!link && (!exists || truncates)) {
    Metadata meta = ReadMetadata(*host);
    const DWORD metaBits = (flags & kMetadataAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    // An entry is written only when there is something to say or to replace: a new file without
    // special attributes and with no stored entry writes nothing.
    if (meta.attributes || meta.creation || metaBits != FILE_ATTRIBUTE_ARCHIVE) {
      meta.attributes = metaBits;
      // A creation time still stored under this name belonged to an earlier file. A truncated file
      // keeps its own.
      if (!exists) meta.creation.reset();
      WriteMetadata(*host, meta);
    }
    // The host checks permission when a file is opened, so clearing the write bits afterwards
    // leaves this handle able to fill the file it has just created, while later opens for writing
    // are refused.
    if (!exists && (flags & FILE_ATTRIBUTE_READONLY)) {
      struct stat created;
      if (::fstat(fd, &created) == 0) ::fchmod(fd, created.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
  }
  auto record = std::make_unique<OpenRecord>(*host, access, shareMode);
  auto object = std::make_shared<FileObject>(fd, MetadataKey(*host), FullPath(fileName), desiredAccess,
                                             directory, link, std::move(record));
  // Success also reports through the last error: OPEN_ALWAYS on an existing file returns a valid
  // handle and ERROR_ALREADY_EXISTS.
  SetLastError(exists && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
  return handles::Insert(std::move(object));
}

}  // namespace

bool FileObject::WriteFitting(const char* bytes, DWORD count) {
  std::lock_guard lock(writing_);
  // A flag of its own is needed, because an empty freeBytes_ already means that no limit applies.
  if (!spaceMeasured_) {
    freeBytes_ = DeclaredFreeBytes(host());
    spaceMeasured_ = true;
  }
  ULONGLONG growth = 0;
  if (freeBytes_) {
    struct stat st;
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (::fstat(fd_, &st) == 0 && position >= 0) {
      const auto end = static_cast<ULONGLONG>(position) + count;
      const auto size = static_cast<ULONGLONG>(st.st_size);
      // Only bytes past the present end count. In a file of 100 bytes, writing 50 at position 80
      // grows it by 30, and writing 50 at position 10 by nothing. Writing 10 at position 500
      // counts 410, the gap included.
      growth = end > size ? end - size : 0;
      if (growth > *freeBytes_) return Fail(ERROR_DISK_FULL);
    }
  }
  // A single write may take fewer bytes than asked, so the loop goes on from where it stopped.
  for (DWORD done = 0; done < count;) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailWithErrno(errno, host());
    done += static_cast<DWORD>(n);
  }
  if (freeBytes_) *freeBytes_ -= growth;
  return true;
}

}  // namespace winsim::files::detail

using namespace winsim::files::detail;

// The path names the open descriptor and not the entry, so it still reaches the file after a
// rename. It holds only inside this process and while the handle stays open, as a closed
// descriptor's number can be used again. Folders drop out through CanRead.
std::optional<std::filesystem::path> winsim::files::HostPathOfHandle(HANDLE handle) {
  const auto file = handles::Get<FileObject>(handle);
  if (!file || !file->CanRead() || file->link() || file->fd() < 0) return std::nullopt;
  return fs::path("/proc/self/fd") / std::to_string(file->fd());
}

// Name traps run before the open, and only for the three dispositions that can create a file;
// "C:\a\b.txt" is handed over as "C:\a" and "b.txt". The folder traps wait for a successful open,
// and by then Create has released its MachineLock, as SpringEndTrap requires.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (fileName && creationDisposition != OPEN_EXISTING && creationDisposition != TRUNCATE_EXISTING) {
    const std::wstring full = FullPath(fileName);
    const auto slash = full.rfind(L'\\');
    if (slash != std::wstring::npos) SpringNameTrap(full.substr(0, slash), full.substr(slash + 1));
  }
  const HANDLE handle = Create(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
  if (handle != INVALID_HANDLE_VALUE && GetFile(handle)->directory()) {
    SpringEndTrap(fileName);
    SpringSwapTrap(fileName);
  }
  return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (bytesRead) *bytesRead = 0;
  if (overlapped || (!buffer && bytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  if (!file->CanRead()) return Fail(ERROR_ACCESS_DENIED);
  if (file->link()) return TRUE;  // a link's own data stream is empty
  DWORD done = 0;
  // Reads until the request is filled or the data ends. With 10 bytes left and 64 asked for, the
  // first read brings 10, the next brings 0, and the call succeeds with 10. At the end of the file
  // it succeeds with 0.
  while (done < bytesToRead) {
    const ssize_t n = ::read(file->fd(), static_cast<char*>(buffer) + done, bytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailWithErrno(errno, file->host());
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  if (overlapped || (!buffer && bytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  // The write either completes or the call fails, so the count is set to the full request or stays
  // at 0.
  if (!file->WriteFitting(static_cast<const char*>(buffer), bytesToWrite)) return FALSE;
  if (bytesWritten) *bytesWritten = bytesToWrite;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  int whence;
  switch (moveMethod) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  // The target is worked out before anything moves, so that a negative one gets its own error and
  // leaves the position alone. In a file of 100 bytes, FILE_END with -30 gives 70 and with -130
  // gives ERROR_NEGATIVE_SEEK. A target past the end is accepted.
  const off_t current = ::lseek(file->fd(), 0, SEEK_CUR);
  struct stat st;
  if (current < 0 || ::fstat(file->fd(), &st) != 0) return FailWithErrno(errno, file->host());
  const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current : st.st_size;
  const long long target = base + distance.QuadPart;
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (::lseek(file->fd(), static_cast<off_t>(target), SEEK_SET) < 0)
    return FailWithErrno(errno, file->host());
  if (newPosition) newPosition->QuadPart = target;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return FailWithErrno(errno, file->host());
  // The host gives folders a size of their own, which is not passed on.
  size->QuadPart = file->directory() ? 0 : st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  // A file of 5 GiB is 0x140000000 bytes: the high half is 1 and the returned low half 0x40000000.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
  // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, so a caller can tell that size from a
  // failure only by the cleared last error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
}

BOOL FlushFileBuffers(HANDLE handle) {
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(file->fd()) != 0) return FailWithErrno(errno, file->host());
  return TRUE;
}

DWORD GetFileType(HANDLE handle) {
  const auto file = GetFile(handle);
  if (!file) return FILE_TYPE_UNKNOWN;
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) {
    FailWithErrno(errno, file->host());
    return FILE_TYPE_UNKNOWN;
  }
  // Clears any earlier error, so that a caller who checks the last error sees that the type was
  // really found.
  SetLastError(ERROR_SUCCESS);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_DISK;
}

BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  if (!information) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return FailWithErrno(errno, file->host());
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISLNK(st.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  {
    MachineLock lock;
    attributes |= ReadMetadata(file->hostKey()).attributes.value_or(0) & kMetadataAttributes;
  }
  const ULONGLONG size = S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_size) : 0;
  const auto index = static_cast<ULONGLONG>(st.st_ino);
  *information = {};
  // FILE_ATTRIBUTE_NORMAL stands only where no other attribute is set.
  information->dwFileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  information->ftLastAccessTime = ToFileTime(FileTimeOf(st.st_atim));
  information->ftLastWriteTime = ToFileTime(FileTimeOf(st.st_mtim));
  information->ftCreationTime = information->ftLastWriteTime;
  information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  // The inode number, split in two halves, serves as the file index. Together with the volume
  // number it lets a caller see that two handles, or two hard links, lead to the same file.
  information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  information->nFileIndexLow = static_cast<DWORD>(index & 0xFFFFFFFF);
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  MachineLock lock;
  // Works from the stored path and not the descriptor; FileObject::Renamed keeps that path current
  // when the entry moves.
  const auto info = InfoOf(file->host());
  if (!info) return FailWithErrno(errno, file->host());
  if (creation) *creation = info->creation;
  if (lastAccess) *lastAccess = info->lastAccess;
  if (lastWrite) *lastWrite = info->lastWrite;
  return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  if (!file->CanWriteAttributes()) return Fail(ERROR_ACCESS_DENIED);
  // A null pointer and a zero time both mean "leave this one as it is", which UTIME_OMIT passes on
  // to futimens.
  auto given = [](const FILETIME* time) { return time && FromFileTime(*time) != 0; };
  struct timespec times[2];
  times[0] = given(lastAccess) ? TimespecOf(FromFileTime(*lastAccess)) : timespec{0, UTIME_OMIT};
  times[1] = given(lastWrite) ? TimespecOf(FromFileTime(*lastWrite)) : timespec{0, UTIME_OMIT};
  if (::futimens(file->fd(), times) != 0) return FailWithErrno(errno, file->host());
  if (given(creation)) {
    MachineLock lock;
    // futimens has no field for a creation time, so it is kept in the metadata. The entry is read
    // and written back under one lock, which preserves its stored attributes.
    Metadata meta = ReadMetadata(file->host());
    meta.creation = FromFileTime(*creation);
    WriteMetadata(file->host(), meta);
  }
  return TRUE;
}

// Read-only file mappings: the mapping object keeps its file open (and so its
// sharing in force) until the object and every view of it are gone.
namespace winsim::files::detail {
namespace {

class MappingObject : public KernelObject {
 public:
  // Keeps a handle of its own to the file, and a record that refuses its
  // truncation while the mapping or a view of it lives.
  MappingObject(HANDLE file, std::size_t size)
      : fileHandle_(handles::Duplicate(file)), file_(GetFile(fileHandle_)), size_(size) {
    MachineLock lock;
    // This record shares reading, writing and deletion, so it marks the file as mapped without
    // withholding any kind of sharing.
    record_ = std::make_unique<OpenRecord>(file_->hostKey(), kMappedAccess,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  }
  ~MappingObject() override { handles::Close(fileHandle_); }
  const FileObject& file() const { return *file_; }
  std::size_t size() const { return size_; }

 private:
  // Must stay declared before file_: members are initialised in this order, and file_ is looked up
  // through this handle.
  HANDLE fileHandle_;
  std::shared_ptr<FileObject> file_;
  std::size_t size_;
  std::unique_ptr<OpenRecord> record_;
};

// Holding the mapping here keeps a view's file open after the program has closed the mapping
// handle. The size is kept for munmap, which has to be told the length.
struct View {
  std::shared_ptr<MappingObject> mapping;
  std::size_t size;
  std::uint64_t serial;
};

// Guards both g_views and g_nextSerial.
std::mutex g_viewsMutex;
std::map<const void*, View> g_views;
// The host may place a new view at an address that was unmapped before; the serial tells the two
// apart.
std::uint64_t g_nextSerial = 1;

}  // namespace
}  // namespace winsim::files::detail

// Supports one form only: an unnamed, read-only mapping of the whole file, at the size it has now.
HANDLE CreateFileMappingW(HANDLE handle, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  if (InjectedFailure("CreateFileMappingW")) return nullptr;
  if (protect != PAGE_READONLY || maximumSizeHigh != 0 || maximumSizeLow != 0 || name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const auto file = GetFile(handle);
  if (!file) return nullptr;
  if (!file->CanRead()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(file->fd(), &status) != 0) {
    FailWithErrno(errno, file->host());
    return nullptr;
  }
  // An empty file is refused here, because mmap cannot map a length of zero.
  if (status.st_size == 0) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  return winsim::handles::Insert(
      std::make_shared<MappingObject>(handle, static_cast<std::size_t>(status.st_size)));
}

LPVOID MapViewOfFile(HANDLE handle, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  if (InjectedFailure("MapViewOfFile")) return nullptr;
  const auto mapping = winsim::handles::Get<MappingObject>(handle);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (desiredAccess != FILE_MAP_READ || offsetHigh != 0 || offsetLow != 0 || bytes > mapping->size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Zero bytes asks for the whole mapping: of 10000 bytes, 0 maps 10000, 4096 maps 4096, and 10001
  // was refused above.
  const std::size_t size = bytes ? bytes : mapping->size();
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, mapping->file().fd(), 0);
  if (address == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard lock(g_viewsMutex);
  g_views[address] = View{mapping, size, g_nextSerial++};
  return address;
}

// Finds a view by its exact start address; an address inside one gives nothing. The returned text
// is the mapped memory itself and must not be used after UnmapViewOfFile.
std::optional<winsim::files::MappedView> winsim::files::ViewAt(const void* address) {
  std::lock_guard lock(g_viewsMutex);
  const auto it = g_views.find(address);
  if (it == g_views.end()) return std::nullopt;
  return MappedView{std::string_view(static_cast<const char*>(address), it->second.size), it->second.serial};
}

BOOL UnmapViewOfFile(LPCVOID address) {
  View view;
  {
    std::lock_guard lock(g_viewsMutex);
    const auto it = g_views.find(address);
    if (it == g_views.end()) return Fail(ERROR_INVALID_ADDRESS);
    // The entry goes before the memory does. Until munmap runs the address cannot be given out
    // again, so a new view there never meets the old entry. Moving the view out also lets its
    // mapping be released after the mutex, when this function returns.
    view = std::move(it->second);
    g_views.erase(it);
  }
  ::munmap(const_cast<void*>(address), view.size);
  return TRUE;
}
