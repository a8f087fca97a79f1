/*
 * Lists running applications that stand in the way of the installer, closes them on request and
 * then picks the next page or action. The view fills the list in OnShow and hands it to the
 * presenter on NEXT. The presenter closes the applications on a worker thread and queues Continue
 * back to the window's thread. Both sides share a State object whose busy flag admits one run at a
 * time and whose stop flag turns late work into nothing.
 */
#include "pages/CloseView.h"

#include <winsim/com.h>
#include <winsim/html.h>

#include "config/ModulesInfo.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "os/ComInitializer.h"
#include "pages/ElementMatch.h"
#include "pages/Popups.h"
#include "proc/ProcUtil.h"
#include "settings/InstallerSettingsImpl.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {
namespace {

using Options::ExtraMode_t;

constexpr HostAppKind kCreationApp = 8;
// The one popup answer that OnNext takes as consent to end host applications.
constexpr int kForceClose = 12;

// The Office and browser items, in the order the page lists their kinds.
struct HostItem {
  const char* selector;
  HostAppKind kind;
  const wchar_t* feature;
  const wchar_t* x86Feature;  // null: none
};
// Table order is also the order in which the kinds are collected and later closed.
constexpr HostItem kHostItems[] = {
    {"#MSOutlook", 7, L"outlook_feature", L"outlook_feature_x86"},
    {"#MSWord", 3, L"word_feature", L"word_feature_x86"},
    {"#MSExcel", 4, L"excel_feature", L"excel_feature_x86"},
    {"#MSPowerPoint", 5, L"powerpoint_feature", L"powerpoint_feature_x86"},
    {"#MSPublisher", 6, L"publisher_feature", L"publisher_feature_x86"},
    {"#Firefox", 1, L"firefox_feature", nullptr},
    {"#Explorer", 0, L"ie_feature", L"ie_feature_x86"},
};

Options::IOptions& TheOptions() {
  return Options::OptionsImpl::Instance();
}

// Modes other than Repair and Removal, so also Modify and AutoUpdate, get "install".
const wchar_t* ViewStateOf(ExtraMode_t mode) {
  if (mode == ExtraMode_t::Repair) return L"repair";
  if (mode == ExtraMode_t::Removal) return L"remove";
  return L"install";
}

// The removal, repair or modification page the flow goes on to from `page`;
// null when the page stands before none of them.
const char* MaintenanceWorkAfter(ExtraMode_t mode, const std::string& page) {
  if (page == "popup-silent.htm") return nullptr;
  // From the setup page Modify goes on to its work page and any other mode to removal. Modify from
  // a different page falls through to null, and Continue then shows "custom-setup.htm" first.
  if (page == "custom-setup.htm") return mode == ExtraMode_t::Modify ? "modifing.htm" : "removing.htm";
  if (mode == ExtraMode_t::Removal) return "removing.htm";
  if (mode == ExtraMode_t::Repair) return "repairing.htm";
  return nullptr;
}

}  // namespace

ClosePresenter::ClosePresenter(std::shared_ptr<IPageSwitch> pages, std::shared_ptr<IRunRequests> requests)
    : state_(std::make_shared<State>()) {
  state_->pages = std::move(pages);
  state_->requests = std::move(requests);
}

ClosePresenter::~ClosePresenter() {
  // The flag does not interrupt closing already in progress; the join waits for that, and the
  // worker then skips the continuation.
  Stop();
  if (worker_.joinable()) worker_.join();
}

void ClosePresenter::CloseApplications(bool autoClose, const std::vector<HostAppKind>& kinds) {
  // Testing and setting in one step keeps two calls from both starting a worker.
  if (state_->busy.exchange(true)) {
    LOG_INST(Debug) << "Close applications: already closing";
    return;
  }
  // An earlier worker may have finished but still be joinable, and assigning over a joinable
  // std::thread terminates the process.
  if (worker_.joinable()) worker_.join();
  // The thread receives its own copy of the kinds, so the view may refill its list while the
  // worker runs.
  worker_ = std::thread(&ClosePresenter::CloseApplicationsThrd, this, autoClose, kinds);
}

void ClosePresenter::CloseApplicationsThrd(bool autoClose, std::vector<HostAppKind> kinds) {
  if (autoClose) {
    for (const HostAppKind kind : kinds) RunningAppChecker::KillApp(kind);
    if (RunningAppChecker::IsZentiAppRunning()) {
      bool cancelled = false;
      {
        // COM is initialised on this worker thread just for the time the product's own
        // applications are being stopped.
        const ComInitializer com(COINIT_APARTMENTTHREADED);
        cancelled = RunningAppChecker::StopUserApps([] { return ShowForceClosePopup(); });
      }
      // On cancel the page stays: the loader goes and busy is cleared, so NEXT works again. Host
      // applications ended above stay closed.
      if (cancelled) {
        if (ICloseView* view = GetView(); view && !state_->stop) view->HideWaitLoader();
        state_->busy = false;
        return;
      }
    }
  }
  ICloseView* view = GetView();
  // Busy stays set on this path, so a stopped presenter accepts no further run.
  if (!view || state_->stop) return;
  if (!view->InvokeRequired()) {
    Continue(state_, autoClose);
  } else {
    // The lambda owns the state and not the presenter, which may be destroyed before the queued
    // call runs.
    view->BeginInvoke([state = state_, autoClose] { Continue(state, autoClose); });
  }
}

void ClosePresenter::Continue(const std::shared_ptr<State>& state, bool autoClose) {
  // Cleared before anything else, so that NEXT is accepted again if the user returns to this page.
  state->busy = false;
  if (state->stop) return;
  const ExtraMode_t mode = TheOptions().GetExtraMode();
  IPageSwitch& pages = *state->pages;
  IRunRequests& requests = *state->requests;
  if (autoClose) requests.StartFeatureDetection();
  // Tested again, because the stop may have come during the detection call.
  if (state->stop) return;
  // This mode shows no page, so it is settled before the current page is looked at.
  if (mode == ExtraMode_t::AutoUpdate) {
    LOG_INST(Debug) << "Continue in background";
    requests.ContinueInBackground(autoClose);
    return;
  }
  const std::string page = pages.GetCurrentPage();
  // Checked before the maintenance pages, which exclude this page, and installs with true whatever
  // autoClose says.
  if (page == "popup-silent.htm") {
    LOG_INST(Debug) << "DoInstall";
    requests.DoInstall(true);
  } else if (const char* work = MaintenanceWorkAfter(mode, page)) {
    pages.ShowView(work, autoClose);
  } else if (mode == ExtraMode_t::Modify) {
    pages.ShowView("custom-setup.htm", autoClose);
  } else if (InstallerSettingsImpl::Instance().IsConfigChanged() && IsMainModuleInstalled() &&
             TheOptions().IsMainModuleUpToDate()) {
    // Needs all three: a changed configuration, an installed main module and one that is up to
    // date. If any is lacking, the flow installs.
    pages.ShowView("uninstall-welcome.htm", autoClose);
  } else {
    LOG_INST(Debug) << "DoInstall";
    requests.DoInstall(autoClose);
  }
}

// The presenter copies both pointers in the base initialiser, which runs before the members move
// them away; the order is fixed by the language.
CloseView::CloseView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                     std::shared_ptr<IPageSwitch> pages, std::shared_ptr<IRunRequests> requests)
    : FrameView(pagePath, context, boost::shared_ptr<ClosePresenter>(new ClosePresenter(pages, requests))),
      pages_(std::move(pages)),
      requests_(std::move(requests)) {
  presenter_->SetView(this);
}

CloseView::~CloseView() {
  // The flag is raised before the view is withdrawn, so a continuation already queued returns
  // without acting.
  presenter_->Stop();
  presenter_->SetView(nullptr);
  // The worker ends while this view is whole.
  presenter_.reset();
}

void CloseView::OnShow() {
  FrameView::OnShow();
  auto body = GetFrameElement();
  body.remove_attr("wait-loader");
  const ExtraMode_t mode = TheOptions().GetExtraMode();
  body.set_attr("viewState", ViewStateOf(mode));
  if (mode == ExtraMode_t::Update || mode == ExtraMode_t::ModuleRequest || mode == ExtraMode_t::AutoUpdate ||
      InstallerSettingsImpl::Instance().IsConfigChanged())
    select("#back").collapse();
  if (RunningAppChecker::IsZentiAppRunning()) {
    select("#mainapp").visible();
  } else {
    select("#mainapp").collapse();
  }
  // The page can be shown more than once; without clearing, kinds from the last visit would be
  // closed again.
  kinds_.clear();
  if (RunningAppChecker::IsHostAppRunning(kCreationApp)) {
    select("#tesselapp").visible();
    kinds_.push_back(kCreationApp);
  } else {
    select("#tesselapp").collapse();
  }
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  // The x64 product is looked up only on a 64-bit system, and there the x86 variant of a feature
  // counts too. The x86 lookup runs on both systems and ignores the variants.
  if (Is64BitOS()) ShowHostItems(main.x64UpgradeCode, true);
  ShowHostItems(main.x86UpgradeCode, false);
}

void CloseView::ShowHostItems(const std::wstring& upgradeCode, bool withX86Variants) {
  const MsiProduct product(upgradeCode, true);
  // With no such product installed, the items are left as they are, neither shown nor hidden.
  if (product.GetProductCode().empty()) return;
  for (const HostItem& item : kHostItems) {
    const bool installed =
        product.IsFeatureInstalled(item.feature) ||
        (withX86Variants && item.x86Feature && product.IsFeatureInstalled(item.x86Feature));
    // An item needs both an installed feature and a running application. With only
    // "word_feature_x86" installed, variants allowed and Word running, kind 3 is added and
    // "#MSWord" appears; with Word closed the item is hidden.
    if (installed && RunningAppChecker::IsHostAppRunning(item.kind)) {
      kinds_.push_back(item.kind);
      select(item.selector).visible();
    } else {
      select(item.selector).collapse();
    }
  }
}

void CloseView::EnableNextUnlessAppRuns() {
  select("#next").toggle_state(html::STATE_DISABLED, RunningAppChecker::IsZentiAppRunning());
}

BOOL CloseView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (params.cmd != html::BUTTON_CLICK) return 0;
  if (ElementMatches(params.he, "#next")) {
    OnNext();
  } else if (ElementMatches(params.he, "#back")) {
    // Feature detection is started again before the earlier page is shown.
    requests_->StartFeatureDetection();
    pages_->ShowView(pages_->GetPreviousPage(), false);
  } else if (ElementMatches(params.he, "#atomatically-close")) {
    // Ticked, NEXT is usable even while the application runs, since NEXT itself will close it.
    // Unticked, the application must be gone first.
    if (select("#atomatically-close").has_state(html::STATE_CHECKED)) {
      select("#next").toggle_state(html::STATE_DISABLED, false);
    } else {
      EnableNextUnlessAppRuns();
    }
  } else if (ElementMatches(params.he, "#manually-close")) {
    EnableNextUnlessAppRuns();
  }
  return 0;
}

void CloseView::OnNext() {
  // Keeps a second click from raising the popup again while the worker is busy.
  if (presenter_->IsClosing()) return;
  const auto box = select("#atomatically-close");
  // A page without the box counts as not automatic.
  const bool autoClose = !box.empty() && box.has_state(html::STATE_CHECKED);
  // Host applications are ended, not asked: only after the user agreed.
  if (autoClose && !kinds_.empty() && ShowForceClosePopup() != kForceClose) return;
  auto body = GetFrameElement();
  // Set before the worker starts; a cancelled closing or the next OnShow takes it away.
  body.set_attr("wait-loader", L"");
  presenter_->CloseApplications(autoClose, kinds_);
}

// While manual closing is chosen, each mouse move checks again whether the application runs, so
// NEXT becomes usable after the user closes it without a timer.
BOOL CloseView::HandleMouse(html::Element* element, html::MouseParams& params) {
  if (params.cmd == html::MOUSE_MOVE) {
    const auto box = select("#manually-close");
    if (!box.empty() && box.has_state(html::STATE_CHECKED)) EnableNextUnlessAppRuns();
  }
  return 0;
}

void CloseView::Stop() {
  // Stopped first, so that no queued continuation can still start the work recorded as cancelled
  // below. A repair on its way to "repairing.htm" ends as Cancel; a plain install settles no
  // outcome here.
  presenter_->Stop();
  if (const char* work = MaintenanceWorkAfter(TheOptions().GetExtraMode(), pages_->GetCurrentPage())) {
    LOG_INST(Warning) << "Cancelled on the close-applications page before " << work;
    SettleRunOutcome(InstallerExitCode::Cancel);
  }
}

void CloseView::HideWaitLoader() {
  // On another thread the call queues itself and returns; the queued run finds itself on the
  // window's thread and goes on to touch the page.
  if (InvokeRequired()) {
    BeginInvoke([this] { HideWaitLoader(); });
    return;
  }
  auto body = GetFrameElement();
  body.remove_attr("wait-loader");
}

}  // namespace TrelisInstaller
