// The state that the controller's parts share, in one place: the view
// context every window is built with, the main window with its main frame,
// the tray view, the installation view, the auto-updater, what kind of run
// this is and the services the page views are handed. The controller owns
// the one instance and hands it to its parts.
#pragma once

#include <atomic>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "controller/PageServices.h"
#include "storage/IStorage.h"
#include "views/HtmlCompositeView.h"
#include "views/ViewContext.h"

namespace GuiFramework {
class TrayView;
}  // namespace GuiFramework

namespace TrelisInstaller {

class AutoUpdater;
class IMainFarme;
class InstallView;

struct ControllerState {
  GuiFramework::ViewContext viewContext;
  // Handed to every page view the controller makes; set before the first.
  std::shared_ptr<IPageServices> pageServices;
  std::shared_ptr<GuiFramework::IStorage> storage;
  // The main window, and the same object as the run's main frame; both empty before it is made.
  boost::shared_ptr<GuiFramework::HtmlCompositeView> mainWindow;
  boost::shared_ptr<IMainFarme> mainFrame;
  boost::shared_ptr<GuiFramework::TrayView> trayView;
  // The installation presenter's view, once a request made it.
  boost::shared_ptr<InstallView> installView;
  // From the first auto-update to the controller's end.
  boost::shared_ptr<AutoUpdater> autoUpdater;
  // An application's request (a module, an update) runs; read from any thread.
  std::atomic<bool> requestRun{false};
  bool mainNotInstalled = true;
  // Started by COM: no close-applications detour.
  bool embeddingMode = false;
};

}  // namespace TrelisInstaller
