// The module values of the installation record (one value per module under
// HKLM "Software\Quorvel 20\Installation", naming its package): read as
// paths only when they are texts, and undone for a package the install
// refused.
#pragma once

#include <optional>
#include <string>

namespace TrelisInstaller {

// The package path recorded for the module `name`; empty when the value is
// missing or is no text (REG_SZ or REG_EXPAND_SZ).
std::wstring RecordedPackage(const std::wstring& name);

// A package this run fetched for the module `name` at `path`, with the value
// of the record that naming it replaces.
class FetchedPackage {
 public:
  FetchedPackage(std::wstring name, std::wstring path);
  // The install refused the package: it goes, and the record holds again
  // what it held before (nothing, when that was this very package).
  void Forget() const;

 private:
  std::wstring name_;
  std::wstring path_;
  std::wstring previous_;
};

}  // namespace TrelisInstaller
