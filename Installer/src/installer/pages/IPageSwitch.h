// What a page asks of the controller to move the run on: showing another
// page by its name and the pages shown so far.
#pragma once

#include <string>

namespace TrelisInstaller {

class IPageSwitch {
 public:
  virtual ~IPageSwitch() = default;
  // From any thread; the close-applications page stands in first when
  // `checkApps` and applications hold the product's files.
  virtual void ShowView(const std::string& page, bool checkApps) = 0;
  // Empty when none.
  virtual std::string GetCurrentPage() = 0;
  virtual std::string GetPreviousPage() = 0;
};

}  // namespace TrelisInstaller
