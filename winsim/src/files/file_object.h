// The kernel object behind a file or folder handle: the host descriptor, the
// entry's host and Windows paths, the access it was opened with and its
// record in the machine's table of open files.
#pragma once

#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/path_at.h>

#include "files_internal.h"

namespace winsim::files::detail {

class FileObject : public KernelObject {
 public:
  FileObject(int fd, std::string hostKey, std::wstring windowsPath, DWORD desiredAccess, bool directory,
             bool link, std::unique_ptr<OpenRecord> record)
      : fd_(fd),
        hostKey_(std::move(hostKey)),
        windowsPath_(std::move(windowsPath)),
        desiredAccess_(desiredAccess),
        directory_(directory),
        link_(link),
        record_(std::move(record)) {}
  ~FileObject() override { Release(); }
  void OnClose() override { Release(); }

  int fd() const { return fd_; }
  int HostDescriptor() const override { return fd_; }
  ACCESS_MASK OpenedAccess() const override { return desiredAccess_; }
  // The entry's host path (MetadataKey); host() makes it a path, which for an
  // entry deep down costs a part per folder on the way.
  const std::string& hostKey() const { return hostKey_; }
  fs::path host() const { return hostKey_; }
  const std::wstring& windowsPath() const { return windowsPath_; }
  bool directory() const { return directory_; }
  bool link() const { return link_; }
  bool CanRead() const { return !directory_ && (SharingAccessOf(desiredAccess_) & kReadAccess); }
  bool CanWrite() const { return !directory_ && !link_ && (SharingAccessOf(desiredAccess_) & kWriteAccess); }
  bool CanWriteAttributes() const {
    return desiredAccess_ & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES);
  }
  bool CanDelete() const { return SharingAccessOf(desiredAccess_) & kDeleteAccess; }
  bool CanList() const {
    return directory_ && (desiredAccess_ & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA));
  }
  // The entry now stands at `name` in the folder `folder`: the handle's
  // record and later calls follow it there.
  void Renamed(std::string hostKey, std::wstring windowsPath, hostfile::Descriptor folder,
               std::string newName) {
    if (record_) record_ = record_->MovedTo(hostKey);
    hostKey_ = std::move(hostKey);
    windowsPath_ = std::move(windowsPath);
    parent = std::move(folder);
    name = std::move(newName);
  }

  // Writes `bytes` at the handle's position when what they add to the file
  // fits on its drive, as far as this handle knows: a drive's declared free
  // space is measured at the handle's first write and then counted down by
  // what its writes add, never measured again (other writers are not seen;
  // a drive without a declared capacity sets no limit). ERROR_DISK_FULL with
  // nothing written when they do not fit. Writes through one handle take
  // turns.
  bool WriteFitting(const char* bytes, DWORD count);

  // An entry opened through its folder's handle keeps that folder and its
  // own name: it is deleted there, never through a path resolved again.
  hostfile::Descriptor parent;
  std::string name;
  // A folder handle's listing: the names still to give, read whole at the
  // first call or a restart.
  std::vector<std::string> pendingNames;
  bool listed = false;

 private:
  void Release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    record_.reset();
  }

  int fd_;
  std::string hostKey_;
  std::wstring windowsPath_;
  DWORD desiredAccess_;
  bool directory_;
  bool link_;
  std::unique_ptr<OpenRecord> record_;
  std::mutex writing_;
  bool spaceMeasured_ = false;
  std::optional<ULONGLONG> freeBytes_;  // the declared free space this handle may still fill
};

inline std::shared_ptr<FileObject> GetFile(HANDLE handle) {
  auto file = handles::Get<FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

}  // namespace winsim::files::detail
