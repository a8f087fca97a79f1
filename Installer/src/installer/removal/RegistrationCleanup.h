// The registration an earlier edition leaves besides its modules: its ProgID
// (removed below Windows 10 only, where the shell does not yet keep the
// user's default application by it), its shortcuts, its Programs and
// Features, software and service keys.
#pragma once

#include <string>

#include "removal/EditionTable.h"
#include "removal/SharedItems.h"

namespace RemovalTool {

// The edition's ProgID: its "AppUserModelID" value (Windows 7 on), its
// "shell\open" and "shell\print" verbs and the key. Failures end it quietly.
class ProgIdAssociation {
 public:
  explicit ProgIdAssociation(const std::wstring& progId);
  // Throws the WinCommon::Exception family when a key cannot be deleted.
  void Remove();

 private:
  std::wstring progId_;
  unsigned osVersion_;
};

void RemoveProgId(const EditionData& edition, const KeptItems& keep);

// The edition's shortcuts on the all-users desktop, in the user's Quick
// Launch bar and in its Start-menu group (removed when it is left empty).
// A shortcut that is a link goes as a link. Each folder is opened through
// FSUtilBase::FolderHandle and worked in through its handle, so a folder
// replaced by a link meanwhile sends no deletion elsewhere.
void RemoveShortcuts(const EditionData& edition, const KeptItems& keep);

// The Programs and Features key in both registry views (a failure other than
// a missing key throws WinCommon::WinException); then, quietly, the software
// keys of the user, the machine (own, 64-bit and 32-bit views) and the
// default user, and the editions' service keys (services through the service
// manager; the manager's own service stays while its folder does).
void RemoveRegistryKeys(const EditionData& edition, const KeptItems& keep);

}  // namespace RemovalTool
