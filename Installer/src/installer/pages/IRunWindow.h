// The main window of the run as the pages that end the run see it.
#pragma once

#include <boost/shared_ptr.hpp>

namespace TrelisInstaller {

class IMainFarme;

class IRunWindow {
 public:
  virtual ~IRunWindow() = default;
  // Empty before the main frame is made.
  virtual boost::shared_ptr<IMainFarme> GetMainFrame() = 0;
  virtual void DisableCloseButton() = 0;
};

}  // namespace TrelisInstaller
