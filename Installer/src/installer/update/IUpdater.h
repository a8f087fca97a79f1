// The installer's self-updater. The update check is its first operation; the
// steps that copy, download and hand over to a newer installer join it.
#pragma once

namespace TrelisInstaller {

class IUpdater {
 public:
  // True when the update service offers an installer newer than this one and
  // its link can be reached. With `useSaved`, the reply saved by the previous
  // process of the update chain is used (and deleted) before the service is
  // asked. Never throws.
  virtual bool IsNewVersionAvailable(bool useSaved) = 0;

 protected:
  ~IUpdater() = default;
};

}  // namespace TrelisInstaller
