// The package finder: which cached package in the product's data folder
// belongs to a module, and the newest validly signed main-module version
// there. The folder is scanned once per process (and once per Reset) on a
// background thread; the queries wait for that scan. Any thread may call.
#pragma once

#include <string>

namespace TrelisInstaller {

class IPackageFinder {
 public:
  // Starts the scan unless one runs; returns at once.
  virtual void ProcessingMSIs() = 0;
  // Returns once no scan runs.
  virtual void WaitForProcessing() = 0;
  // The package found for "main", "edit" or "ocr" (exact case); empty when none.
  virtual std::wstring GetModulePackagePath(const std::wstring& moduleName) = 0;
  // "20.0.10.3187"; "0.0.0.0" when no validly signed main package was found.
  virtual std::wstring GetMaxVersion() = 0;
  // Forgets what the last scan found and scans again.
  virtual void Reset() = 0;

 protected:
  ~IPackageFinder() = default;
};

// The process's finder.
IPackageFinder& GetPackageFinder();

// Ends the process's finder where the controller ends, before the process's
// statics go: waits for a running scan and joins its thread; no scan starts
// after it, and the queries answer at once with what was found.
void EndPackageFinder();

}  // namespace TrelisInstaller
