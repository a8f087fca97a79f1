/*
 * Makes the main window, creates page views on demand and swaps the visible one. ShowView moves to
 * the GUI thread, finds or makes the view, hides the others, and shows either that view or the
 * close-applications page in its place. One mutex spans a whole switch and a second guards the
 * page names, so a reader of the history need not wait for a switch that is itself waiting for the
 * detection. CreateMainFrame has to run first, because new views are placed in the window it
 * stores.
 */
#include "controller/PageSwitcher.h"

#include <stdexcept>

#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "cppquery/ElementSet.h"
#include "integration/RunningAppChecker.h"
#include "log/Log.h"
#include "pages/IMainFarme.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {
namespace {

constexpr char kWelcomePage[] = "welcome.htm";
constexpr wchar_t kMainPage[] = L"ui/main.htm";

}  // namespace

PageSwitcher::PageSwitcher(ControllerState& state, AppDetectionThread& detection, const ViewTable& table)
    : state_(state), detection_(detection), table_(table) {}

void PageSwitcher::CreateMainFrame() {
  if (!table_.mainFrame) throw std::logic_error("the view table has no main window");
  auto window = table_.mainFrame(kMainPage, state_.viewContext);
  // Window and frame must be one object, and the state is filled only after this test, so a throw
  // leaves both members as they were. A missing welcome page, in contrast, is only logged.
  auto frame = boost::dynamic_pointer_cast<IMainFarme>(window);
  if (!frame) throw std::logic_error("the main window is no main frame");
  state_.mainWindow = window;
  state_.mainFrame = frame;
  if (const PageEntry* welcome = FindPage(table_, kWelcomePage); welcome && welcome->create) {
    // The view goes into the map but not yet into the window; AddViewsToMainWindow does that.
    // Views made later by CreatePageView are placed at once.
    views_[kWelcomePage] =
        welcome->create(winsim::FromUtf8(kWelcomePage), state_.viewContext, state_.pageServices);
  } else {
    LOG_INST(Error) << "No view of the page " << kWelcomePage;
  }
}

void PageSwitcher::AddViewsToMainWindow() {
  for (const auto& [name, view] : views_) state_.mainWindow->AddView(1, view);
}

void PageSwitcher::CreatePageView(const std::string& page) {
  const PageEntry* entry = FindPage(table_, page);
  if (!entry || !entry->create) {
    LOG_INST(Error) << "No view of the page " << page;
    return;
  }
  auto view = entry->create(winsim::FromUtf8(page), state_.viewContext, state_.pageServices);
  views_[page] = view;
  state_.mainWindow->AddView(1, view);
  state_.mainWindow->select("#frame-holder-1").update(true);
}

boost::shared_ptr<GuiFramework::HtmlFrameView> PageSwitcher::FindOrCreateView(const std::string& page) {
  if (views_.find(page) == views_.end()) CreatePageView(page);
  // Looked up again because CreatePageView adds nothing when the table has no creator for the
  // page.
  const auto it = views_.find(page);
  return it == views_.end() ? nullptr : it->second;
}

boost::shared_ptr<GuiFramework::HtmlFrameView> PageSwitcher::GetView(const std::string& page, bool hide) {
  // The mutex is not recursive. Code that already holds it, such as ShowViewOnGuiThread, has to
  // call FindOrCreateView instead.
  const std::lock_guard lock(pageMutex_);
  auto view = FindOrCreateView(page);
  if (hide && view && state_.mainWindow) state_.mainWindow->HideView(view);
  return view;
}

void PageSwitcher::ShowView(const std::string& page, bool checkApps) {
  if (state_.mainFrame && state_.mainFrame->InvokeRequired()) {
    // The page name is captured by value, since the caller's string may be gone when the GUI
    // thread gets to it.
    state_.mainFrame->BeginInvoke([this, page, checkApps] { ShowViewOnGuiThread(page, checkApps); });
    return;
  }
  ShowViewOnGuiThread(page, checkApps);
}

void PageSwitcher::ShowViewOnGuiThread(const std::string& page, bool checkApps) {
  LOG_INST(Debug) << "Show View " << page;
  const std::lock_guard lock(pageMutex_);
  const auto view = FindOrCreateView(page);
  if (!view) {
    // Nothing of the run is on screen: no hidden window keeps the process alive.
    if (GetCurrentPage().empty() && state_.mainFrame) state_.mainFrame->Close();
    return;
  }
  // Asking for "removing.htm" from the welcome page makes the welcome page the previous one. If
  // the detour then takes over, it stays the current one too, and the history rests until a page
  // is really shown.
  if (!closeAppsShown_) {
    const std::lock_guard history(historyMutex_);
    if (currentPage_ != page) previousPage_ = currentPage_;
  }
  for (const auto& [name, other] : views_)
    if (name != page) state_.mainWindow->HideView(other);
  // The page rules are tested first because AreAppsRunning may wait for a running detection. If
  // the table has no close-applications view, the requested page is shown after all.
  if (NeedsClosedApps(page, checkApps) && detection_.AreAppsRunning()) {
    if (const auto closeView = FindOrCreateView(kCloseAppsPage)) {
      state_.mainFrame->SetTopTextRole(PageRole(table_, kCloseAppsPage));
      state_.mainWindow->ShowView(closeView);
      // The current page is left unchanged, so GetCurrentPage does not report the detour.
      closeAppsShown_ = true;
      return;
    }
  }
  ShowOnFrame(page, view);
}

bool PageSwitcher::NeedsClosedApps(const std::string& page, bool checkApps) {
  // Without an installed main module there are no product files to be held, so the detection is
  // not consulted.
  if (!checkApps || state_.embeddingMode || state_.mainNotInstalled) return false;
  if (page == "removing.htm" || page == "modifing.htm" || page == "repairing.htm") return true;
  // The maintenance page needs the detour only while a changed configuration meets a running
  // editor. The install page needs it unless the run was started with /install-modules.
  if (page == "uninstall-welcome.htm")
    return InstallerSettingsImpl::Instance().IsConfigChanged() && RunningAppChecker::IsZentiAppRunning();
  return page == "popup-silent.htm" && CommandLine::Instance().GetParam(L"/install-modules").empty();
}

void PageSwitcher::ShowOnFrame(const std::string& page,
                               const boost::shared_ptr<GuiFramework::HtmlFrameView>& view) {
  state_.mainFrame->SetTopTextRole(PageRole(table_, page));
  state_.mainWindow->ShowView(view);
  // Shared by the normal path and by a direct request for the close-applications page, which thus
  // counts as an ordinary page in the history.
  closeAppsShown_ = false;
  {
    const std::lock_guard history(historyMutex_);
    currentPage_ = page;
  }
  if (page != "interrupted.htm") StatImpl::Instance().SetPageId(page);
}

std::string PageSwitcher::GetCurrentPage() {
  const std::lock_guard lock(historyMutex_);
  return currentPage_;
}

std::string PageSwitcher::GetPreviousPage() {
  const std::lock_guard lock(historyMutex_);
  return previousPage_;
}

void PageSwitcher::Clear() {
  // Drops only the map's references; the page names stay readable, and a view held elsewhere lives
  // on.
  views_.clear();
}

}  // namespace TrelisInstaller
