// The log files of one run in the opened log folder. Each file is created
// through the folder's handle under the run's name,
// "<local time>_<stem>_<pid>.txt", with the time as "%Y.%m.%d_%H.%M.%S", and
// only where nothing stands yet: an entry already at the name (a link or a
// named pipe someone planted there, an earlier file of the run) is never
// opened, and the file takes the next free name,
// "<local time>_<stem>_<pid>_<n>.txt". Closed files are kept within limits,
// the oldest deleted first, together with the files of the run's names that
// were in the folder at the start.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"

namespace Log {

class LogFiles {
 public:
  struct Limits {
    std::uintmax_t maxTotalSize;  // of the kept files
    std::uintmax_t minFreeSpace;  // on the folder's drive
    std::uint32_t maxFiles;       // kept
  };
  struct Created {
    FSUtilBase::FileHandle file;  // open for writing and for setting its access list
    std::wstring name;
  };

  // `runName`: "<stem>_<pid>".
  LogFiles(FSUtilBase::FolderHandle folder, std::wstring runName, const Limits& limits);

  // The Windows path of the folder, as it was opened.
  const std::wstring& FolderPath() const { return folder_.path(); }
  // A new empty file named after the present time. Throws
  // FSUtilBase::FileLayerError when none can be created.
  Created CreateNext();
  // Adds the closed file `name` of `size` bytes to the kept files, first
  // deleting the oldest kept files while the kept total with it would exceed
  // the limit, while the drive's free space is below the minimum or while the
  // most files are kept. A file that cannot be deleted is left and no longer
  // counted.
  void Keep(const std::wstring& name, std::uintmax_t size);
  // Deletes the closed file `name` instead of keeping it; one that cannot be
  // deleted is left.
  void Discard(const std::wstring& name);

 private:
  struct KeptFile {
    std::wstring name;
    std::uintmax_t size;
  };

  bool IsRunFile(const std::wstring& name) const;
  void ScanKeptFiles();
  std::uintmax_t FreeSpace() const;

  FSUtilBase::FolderHandle folder_;
  std::wstring runName_;
  Limits limits_;
  std::deque<KeptFile> kept_;  // oldest first
  std::uintmax_t keptSize_ = 0;
};

}  // namespace Log
