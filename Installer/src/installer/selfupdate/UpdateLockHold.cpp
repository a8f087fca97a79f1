/*
 * A flag keeps the mutex release to one, whether by Release or the destructor.
 */
#include "selfupdate/UpdateLockHold.h"

#include "update/UpdateMutex.h"

namespace TrelisInstaller {

UpdateLockHold::~UpdateLockHold() {
  Release();
}

void UpdateLockHold::Release() {
  if (released_) return;
  released_ = true;
  ReleaseUpdateMutex();
}

}  // namespace TrelisInstaller
