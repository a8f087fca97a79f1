// The controller's pages: the main window made from the view table, one page
// view per page name, the page shown and the one before it, and the
// close-applications detour. It works on the shared state and calls nothing
// of the controller above it.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "controller/ControllerState.h"
#include "controller/DetectionThread.h"
#include "controller/ViewTable.h"
#include "views/HtmlFrameView.h"

namespace TrelisInstaller {

// The page that asks the user to close the applications holding the product's files.
inline constexpr char kCloseAppsPage[] = "close-applications.htm";

class PageSwitcher {
 public:
  PageSwitcher(ControllerState& state, AppDetectionThread& detection, const ViewTable& table);
  PageSwitcher(const PageSwitcher&) = delete;
  PageSwitcher& operator=(const PageSwitcher&) = delete;

  // The main window of the table with the view of the welcome page.
  void CreateMainFrame();
  // The views made so far placed in the main window's frame holder.
  void AddViewsToMainWindow();
  void CreatePageView(const std::string& page);
  // The page's view, made when missing (and hidden when `hide`), under the
  // page lock; empty when the table has no creator.
  boost::shared_ptr<GuiFramework::HtmlFrameView> GetView(const std::string& page, bool hide);
  // From any thread; a call of another thread runs whole on the GUI thread later.
  void ShowView(const std::string& page, bool checkApps);
  std::string GetCurrentPage();
  std::string GetPreviousPage();
  // Drops the page views (the controller's end).
  void Clear();

 private:
  void ShowViewOnGuiThread(const std::string& page, bool checkApps);
  boost::shared_ptr<GuiFramework::HtmlFrameView> FindOrCreateView(const std::string& page);
  bool NeedsClosedApps(const std::string& page, bool checkApps);
  void ShowOnFrame(const std::string& page, const boost::shared_ptr<GuiFramework::HtmlFrameView>& view);

  ControllerState& state_;
  AppDetectionThread& detection_;
  const ViewTable& table_;
  std::map<std::string, boost::shared_ptr<GuiFramework::HtmlFrameView>> views_;
  // Serialises page switches: the page map and the close-applications detour.
  std::mutex pageMutex_;
  // Guards the page history, which other threads read.
  std::mutex historyMutex_;
  std::string currentPage_;
  std::string previousPage_;
  bool closeAppsShown_ = false;
};

}  // namespace TrelisInstaller
