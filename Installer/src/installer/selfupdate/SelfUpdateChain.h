// The three steps of the installer's self-update, one process each: the
// running installer (A) starts a temporary copy of itself (B) with
// "/update=start"; B downloads, verifies and starts the new installer (C) with
// "/update=finish"; C makes itself the installed copy and starts that copy.
// Each step holds the update lock while it works and hands it on to the step
// it starts, so that no other check takes it in between.
#pragma once

#include "update/SelfUpdateSteps.h"

namespace TrelisInstaller {

class SelfUpdateChain : public ISelfUpdateSteps {
 public:
  // A: saves the update reply once the lock is held, copies the running
  // installer into a new temporary folder, verifies the copy and starts it.
  InstallerExitCode Prepare(UpdaterImpl& updater, const std::wstring& args) override;
  // B: downloads the offered installer, keeps it only when it is signed by a
  // trusted publisher and carries the declared version, newer than this one;
  // waits for A to end, then starts it.
  InstallerExitCode Download(UpdaterImpl& updater, const std::wstring& args) override;
  // C: waits for B to end, replaces the installed copy unless that one is
  // newer, and starts the installed copy with "/no-check-updates".
  InstallerExitCode Finish(const std::wstring& args) override;
};

}  // namespace TrelisInstaller
