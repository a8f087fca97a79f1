// The installer copy in the product's data folder, which the uninstall entry,
// the scheduled update task, the temporary-folder clean-up and the elevated
// COM class start. The running installer replaces it and registers it as the
// installer's COM server.
#pragma once

#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include <winsim/types.h>

class installer_signature_error : public std::runtime_error {
 public:
  explicit installer_signature_error(const std::string& message) : std::runtime_error(message) {}
};

namespace TrelisInstaller {

// Makes the running installer the installed copy when its signature is
// accepted, and registers the copy. The new copy is written beside the old
// one and renamed over it, so a failed copy keeps the old one. With `retry`,
// a copy that fails for a system error is tried three more times. Returns the
// copy's path, also after failures (empty when the data folder is unknown);
// failures are logged, reported to analytics and kept in the run options'
// property of the main module.
std::wstring CopyRegApplication(bool retry);
// CopyRegApplication without retries for a run whose outcome the copy
// decides as well: true when nothing failed, the copy placed (or already the
// running installer) and registered.
bool CopyAndRegisterApplication();

// CopyRegApplication without retries whose registration, a run of the copy,
// goes on beside the caller once the copy is placed. Finish (or the end of
// the object) waits for it and reports its failure as CopyRegApplication
// does, save that an error the run reported meanwhile stays.
class CopyRegistration {
 public:
  // A registration that failed: the text for the run options and the one for analytics.
  struct Failure {
    std::wstring text;
    std::wstring englishText;
  };

  CopyRegistration();
  ~CopyRegistration();
  CopyRegistration(const CopyRegistration&) = delete;
  CopyRegistration& operator=(const CopyRegistration&) = delete;

  // The copy's path, also after failures (empty when the data folder is unknown).
  const std::wstring& target() const { return target_; }
  void Finish();

 private:
  std::wstring target_;
  // The main module's run property once the copy was placed.
  std::wstring mainProperty_;
  std::future<std::optional<Failure>> registration_;
};

// Run by the installed copy itself: registers it as the installer's COM
// server when that registration is missing (a run ended between the
// unregistration and the registration of a replaced copy).
void RegisterInstalledCopyWhenMissing();

// Waits at most `timeoutMs` for every process of the installed copy other than
// this one to end (no process is ended); true when none runs any more.
bool WaitForInstalledInstallerToEnd(DWORD timeoutMs);

}  // namespace TrelisInstaller
