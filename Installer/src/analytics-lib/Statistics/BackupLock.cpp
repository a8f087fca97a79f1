#include "Statistics/BackupLock.h"

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/sync.h>

#include "log/Log.h"

namespace AnalyticsLib {
namespace {

constexpr wchar_t kBackupLockName[] = L"Global\\Quorvel20 Analytics Backup";

}  // namespace

BackupLock::BackupLock() : mutex_(CreateMutexW(nullptr, FALSE, kBackupLockName)) {
  if (!mutex_) {
    LOG_ANAL(Warning) << L"Backup lock " << kBackupLockName << L" cannot be made, LastError:"
                      << GetLastError();
    return;
  }
  const DWORD wait = WaitForSingleObject(mutex_, kBackupLockWaitMs);
  owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  if (!owned_) {
    LOG_ANAL(Warning) << L"Backup lock " << kBackupLockName << L" not taken, wait result " << wait;
  }
}

BackupLock::~BackupLock() {
  if (owned_) ReleaseMutex(mutex_);
  if (mutex_) CloseHandle(mutex_);
}

}  // namespace AnalyticsLib
