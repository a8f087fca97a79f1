// The install engine's undo of a run that did not complete, and the changes it keeps until the commit.
#include <memory>

#include <winsim/files.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "file_changes.h"
#include "install_session.h"
#include "interrupted_install.h"
#include "registration_writer.h"
#include "ui.h"

namespace winsim::msi {

namespace {

namespace fs = std::filesystem;

}  // namespace

// Inside the registry transaction.
void Session::RecordDelayedMoves() {
  for (const auto& [source, target] : delayedMoves_) {
    const BOOL done = target.empty() ? MoveFileExW(source.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)
                                     : MoveFileExW(source.c_str(), target.c_str(),
                                                   MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
    if (!done) throw RegistryWriteError("cannot record a replacement at restart");
  }
}

// Changes kept in a folder of their own, the install recorded as in progress
// before the first.
std::unique_ptr<FileChanges> Session::NewChanges() {
  return std::make_unique<FileChanges>(
      RollbackFolder() / ToUtf8(RandomName()),
      [this](const fs::path& folder) { RecordInstallInProgress(Prop(L"ProductName"), folder); }, folders_);
}

// Undoes the changes not committed yet: this product's, or after its commit
// those of the removal of the products it upgrades.
void Session::Rollback() {
  // A copy still being made would be written after its removal.
  if (packageCopy_.valid()) packageCopy_.wait();
  FileChanges* changes = committed_ ? afterCommitChanges_.get() : changes_.get();
  if (!changes) return;
  const size_t steps = changes->Count();
  if (executing_) msg_.Send(INSTALLMESSAGE_PROGRESS, L"1: 0 2: " + std::to_wstring(steps) + L" 3: 1 4: 0 ");
  changes->Undo([&] {
    if (executing_) msg_.Send(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 1 3: 0 ");
  });
  if (changes->Started()) registry::Transaction([] { ClearInstallInProgress(); });
}

}  // namespace winsim::msi
