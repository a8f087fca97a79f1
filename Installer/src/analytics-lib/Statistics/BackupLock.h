// The machine-wide lock of installation-log.json. Runs that meet (two
// installers, an installer and the installed copy) share the backup file, so
// each takes this lock around every read-extend-replace of it: the documents
// one run adds are never replaced by another's older copy. The lock is held
// only for the file's reading and writing, never while a request runs. A
// holder that ended without releasing it leaves it abandoned, which counts as
// taken.
#pragma once

#include <winsim/types.h>

namespace AnalyticsLib {

// How long a run waits for another's file work before it goes on without the lock.
constexpr DWORD kBackupLockWaitMs = 30'000;

class BackupLock {
 public:
  BackupLock();
  ~BackupLock();
  BackupLock(const BackupLock&) = delete;
  BackupLock& operator=(const BackupLock&) = delete;

 private:
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

}  // namespace AnalyticsLib
