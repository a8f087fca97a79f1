// Questions to the Windows Installer about the products installed on the
// machine: which product belongs to a module's upgrade code, its version, and
// version comparisons against it. No query throws on a Windows Installer
// failure: failures give false, an empty text or 0.0.0.0.
#pragma once

#include <string>

#include "version/FileVersion.h"

namespace TrelisInstaller {

// The first installed product related to an upgrade code.
class MsiProduct {
 public:
  explicit MsiProduct(const std::wstring& upgradeCode);

  // Braced product code; empty when no product of the upgrade code is installed.
  const std::wstring& GetProductCode() const { return productCode_; }
  // The installed product's version; 0.0.0.0 when there is none.
  Config::FileVersion GetProductVersion() const;

 private:
  std::wstring productCode_;
};

// The product's "VersionString"; empty for an empty code. A failure is logged
// (Warning) and gives an empty text.
std::wstring GetVersion(const std::wstring& productCode);

// True when a product of the upgrade code is installed.
bool IsUpgradeCodeInstalled(const std::wstring& upgradeCode);
// True when the main module is installed, as its x64 or its x86 package.
bool IsMainModuleInstalled();

// The first "N.N.N.N" in the file-name part of `text` (any one character
// stands between the numbers). False, `version` unchanged, when there is none.
bool ExtractVersion(const std::wstring& text, Config::FileVersion& version);
// True when `text` names a version (ExtractVersion) newer than the installed
// product of the upgrade code; false when either is missing.
bool IsNewerThanInstalled(const std::wstring& text, const std::wstring& upgradeCode);

}  // namespace TrelisInstaller
