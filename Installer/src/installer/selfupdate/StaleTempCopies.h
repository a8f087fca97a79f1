// The folders that earlier self-update chains left in the installer's
// temporary folder: a chain ended by a failure or a kill leaves the copy it
// ran or downloaded, and the scheduled check starts a chain every four hours.
#pragma once

#include "fs/FolderHandle.h"

namespace TrelisInstaller {

// Deletes every "<temporary folder>\<version>\<folder>" but the one the
// running executable lies in, then the version folders left empty. Run while
// the update lock is held, so no other chain runs from them. A folder that
// cannot be deleted is logged and the others are still handled.
void RemoveStaleTempCopies();

// The folder a step made for the installer it starts next (held open for
// deletion, as MakeTempCopyFolder answers it): emptied and deleted through
// that handle when the step ends without having started that installer,
// wherever the folder was moved meanwhile.
class UnstartedCopyFolder {
 public:
  explicit UnstartedCopyFolder(const FSUtilBase::FolderHandle& folder) : folder_(&folder) {}
  ~UnstartedCopyFolder();
  UnstartedCopyFolder(const UnstartedCopyFolder&) = delete;
  UnstartedCopyFolder& operator=(const UnstartedCopyFolder&) = delete;

  // The installer in it has started: the folder stays.
  void Keep() { folder_ = nullptr; }

 private:
  const FSUtilBase::FolderHandle* folder_;
};

}  // namespace TrelisInstaller
