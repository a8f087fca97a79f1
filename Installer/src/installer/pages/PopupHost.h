// What the popups take from the controller: the one view context of the
// process and the main frame that popups dim and sit on. The controller
// registers itself once it has made the view context; until then no popup
// can be shown.
#pragma once

#include <memory>

#include "views/IView.h"
#include "views/ViewContext.h"

namespace TrelisInstaller {

class IMainFarme;

class IPopupHost {
 public:
  virtual ~IPopupHost() = default;
  virtual GuiFramework::ViewContext GetViewContext() = 0;
  // Both empty while there is no main frame.
  virtual std::shared_ptr<IMainFarme> GetMainFrame() = 0;
  virtual std::shared_ptr<GuiFramework::IView> GetMainFrameView() = 0;
};

// Registers the host (empty: none) and, with it, the fatal error popup.
void SetPopupHost(std::shared_ptr<IPopupHost> host);
std::shared_ptr<IPopupHost> GetPopupHost();

}  // namespace TrelisInstaller
