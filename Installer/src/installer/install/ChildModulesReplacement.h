// The replacement of out-of-date child modules (Edit, OCR) around an install
// of a new main module: right before the main module's install, the
// children that are installed and out of date are removed, each with the
// package of its removed version (the one its installation record names, or
// the data folder's when the record names a newer download already); when
// the main module's install then fails or is cancelled, each is put back from
// that package if it still verifies, and each that cannot be is named to the
// user (the options' text under its name) and to analytics.
//
//   ChildModulesReplacement children;
//   children.RemoveOutOfDate(options);      // after every check of the new package
//   if (!mainInstalled) children.Restore(options);
#pragma once

#include <string>
#include <vector>

#include "tavr/ModulesConfiguration.h"

namespace TrelisInstaller {
namespace Options {
class IOptions;
}

struct RemovedChildModule {
  tavr::ModulesConfiguration module = tavr::None;
  std::wstring name;
  std::wstring productVersion;
  std::wstring productCode;
  std::wstring upgradeCode;
  // The package of the removed version: the installation record's, else the
  // data folder's of that name (which may not exist).
  std::wstring packagePath;
};

class ChildModulesReplacement {
 public:
  // Removes the installed, out-of-date Edit and OCR modules (never Main) and
  // records each removal in analytics. Never throws.
  void RemoveOutOfDate(Options::IOptions& options);
  // Reinstalls every removed module from its recorded package when that is
  // validly signed and of the removed version, and records it again; answers
  // the names of the modules that could not be put back. Never throws.
  std::vector<std::wstring> Restore(Options::IOptions& options);
  const std::vector<RemovedChildModule>& Removed() const { return removed_; }

 private:
  std::vector<RemovedChildModule> removed_;
};

}  // namespace TrelisInstaller
