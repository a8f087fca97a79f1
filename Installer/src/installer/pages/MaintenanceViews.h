// What the main frame stops of the maintenance flows' pages: the removal
// progress page, and the modify and repair progress pages.
#pragma once

namespace TrelisInstaller {

class IUninstallProgressView {
 public:
  virtual ~IUninstallProgressView() = default;
  // Stops the running removal and shows "interrupted.htm".
  virtual void Interrupt() = 0;
};

// A page whose running work the main frame's Stop stops first.
class IMainFarmeSubViewStoppable {
 public:
  virtual ~IMainFarmeSubViewStoppable() = default;
  virtual void Stop() = 0;
};

}  // namespace TrelisInstaller
