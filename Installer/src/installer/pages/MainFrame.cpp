/*
 * Runs the installer's main window: it hosts the pages, answers the close and minimize buttons,
 * shows balloons as modal dialogs and ends the run. Requests that touch the pages or a balloon
 * mostly re-post themselves to the window's thread. The updater, installation and removal are weak
 * references guarded by viewsMutex_, as are the balloon's view and window; they are locked into
 * strong pointers there and called once the mutex is free. A run ends in Close, which hides the
 * window, sends the statistics, stops the work and posts WM_CLOSE, after which OnClose waits for
 * the sending.
 */
#include "pages/MainFrame.h"

#include <boost/format.hpp>

#include <winsim/html.h>
#include <winsim/resource.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "autoupdate/AutoUpdater.h"
#include "commandline/CommandLine.h"
#include "integration/FeatureMaker.h"
#include "integration/RunningAppChecker.h"
#include "l10n/Localizer.h"
#include "l10n/Translated.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/BalloonView.h"
#include "pages/ElementMatch.h"
#include "pages/HtmlDialog.h"
#include "pages/InstallerTrayView.h"
#include "pages/Popups.h"
#include "telemetry/StatImpl.h"
#include "version/RunOutcome.h"
#include "views/SendExitStrategy.h"

namespace TrelisInstaller {
namespace {

constexpr WORD kIconId = 501;
// File I/O, eval and system information for the page's scripts; no sockets.
constexpr UINT_PTR kScriptFeatures = 13;

using Options::ExtraMode_t;

// The balloon's error text by the kind of run.
const wchar_t* BalloonErrorOf(ExtraMode_t mode) {
  switch (mode) {
    case ExtraMode_t::Update:
    case ExtraMode_t::AutoUpdate:
      return L"Update Error.";
    case ExtraMode_t::Repair:
      return L"Repair Error.";
    case ExtraMode_t::Modify:
      return L"Modify Error.";
    default:
      return L"Installation Error.";
  }
}

// Whether stopping on `page` cancels an installation: an install, an update
// or a module request under way, or the pages of an install before its work.
// The maintenance runs' own pages and work settle how they end.
bool StopCancelsInstallation(ExtraMode_t mode, const std::wstring& page) {
  switch (mode) {
    case ExtraMode_t::Removal:
    case ExtraMode_t::Repair:
    case ExtraMode_t::Modify:
    case ExtraMode_t::ErrorDetails:
      return false;
    case ExtraMode_t::Plain:
      // A plain run can also be on a removal page, so the page decides: "custom-setup.htm" gives
      // true, "uninstall-welcome.htm" false.
      for (const wchar_t* installPage :
           {L"welcome.htm", L"custom-setup.htm", L"proxy.htm", L"free-disk-space.htm", L"remover.htm"})
        if (page == installPage) return true;
      return false;
    default:
      return true;
  }
}

// Clears a field when the operation that set it ends, however it ends.
class ClearOnExit {
 public:
  explicit ClearOnExit(std::function<void()> clear) : clear_(std::move(clear)) {}
  // Runs on early returns and exceptions as well. The callable must not throw, since an exception
  // leaving a destructor ends the process.
  ~ClearOnExit() { clear_(); }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  std::function<void()> clear_;
};

}  // namespace

// The server reference is just held, so whatever it keeps alive lasts as long as the frame.
MainFrame::MainFrame(const std::wstring& pagePath, GuiFramework::ViewContext context,
                     std::shared_ptr<IMainFrameHost> host, std::shared_ptr<void> serverReference)
    : BaseCompositeView(pagePath, context),
      host_(std::move(host)),
      serverReference_(std::move(serverReference)) {
  ToggleSystemMenu();
  AddStrategy(std::make_shared<GuiFramework::SendExitStrategy>(this));
  // Script options and icons need a window handle and are left out without one.
  if (GetHwnd()) {
    html::SetOption(GetHwnd(), html::OPTION_SCRIPT_RUNTIME_FEATURES, kScriptFeatures);
    LoadIcons();
  }
}

MainFrame::~MainFrame() = default;

void MainFrame::LoadIcons() {
  const HINSTANCE instance = GetViewContext().instance;
  // With LR_SHARED the system owns the icons, so they are not destroyed here. LR_DEFAULTSIZE
  // matters for the big icon, whose size of 0 then means the system's icon size.
  const UINT flags = LR_SHARED | LR_DEFAULTSIZE | LR_LOADTRANSPARENT;
  if (HANDLE small = LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 16, 16, flags))
    SendMessageW(GetHwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (HANDLE big = LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 0, 0, flags))
    SendMessageW(GetHwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
}

void MainFrame::InitializeComplete() {
  BaseCompositeView::InitializeComplete();
  // The window stays hidden until ShowView brings up a page, so a run that lives in the tray does
  // not flash it.
  SetVisible(false);
}

bool MainFrame::InvokeRequired() {
  // Names the base class because a plain call would find this override and recurse; the same holds
  // for BeginInvoke below.
  return Common::Invoker<GuiFramework::HtmlView>::InvokeRequired();
}

void MainFrame::BeginInvoke(boost::function<void()> function) {
  Common::Invoker<GuiFramework::HtmlView>::BeginInvoke(std::move(function));
}

void MainFrame::EnableCloseButton(bool enable) {
  if (InvokeRequired()) {
    BeginInvoke([this, enable] { EnableCloseButton(enable); });
    return;
  }
  // The state is "disabled", hence the negation: enable = true clears it.
  select(".close-btn").toggle_state(html::STATE_DISABLED, !enable);
}

void MainFrame::SetVisible(bool visible) {
  // No hop to the window's thread, as ShowWindow also works on a window of another thread.
  ShowWindow(GetHwnd(), visible ? SW_SHOW : SW_HIDE);
}

void MainFrame::Minimize(bool minimize) {
  ShowWindow(GetHwnd(), minimize ? SW_MINIMIZE : SW_RESTORE);
}

void MainFrame::ShowLogo() {
  select(".main-container").remove_attr("no-logo");
}

void MainFrame::HideLogo() {
  select(".main-container").set_attr("no-logo", L"");
}

void MainFrame::SetTopTextRole(std::wstring role) {
  if (InvokeRequired()) {
    BeginInvoke([this, role] { SetTopTextRole(role); });
    return;
  }
  cppQuery::element_set text = select(".top-text");
  // Nothing to mark when no element has the class.
  if (text.empty()) return;
  text.remove_attr("role");
  if (!role.empty()) text.set_attr("role", role);
}

void MainFrame::SetOverlay(bool on) {
  if (InvokeRequired()) {
    BeginInvoke([this, on] { SetOverlay(on); });
    return;
  }
  // Each page is a document of its own inside a frame element, so the search goes through the
  // frames to reach the pages' bodies.
  cppQuery::element_set bodies = select("frame").find("body");
  if (on) {
    bodies.set_attr("overlay", L"true");
  } else {
    bodies.remove_attr("overlay");
  }
}

void MainFrame::SetAutoUpdater(boost::shared_ptr<AutoUpdater> updater) {
  std::lock_guard lock(viewsMutex_);
  // Weak, so the frame does not prolong the updater's life; lock() later gives an empty pointer
  // once it is gone. The two views below are kept the same way.
  autoUpdater_ = updater;
}

void MainFrame::SetInstallView(boost::shared_ptr<IInstallView> view) {
  std::lock_guard lock(viewsMutex_);
  installView_ = view;
}

void MainFrame::SetUninstallProgressView(boost::shared_ptr<IUninstallProgressView> view) {
  std::lock_guard lock(viewsMutex_);
  uninstallView_ = view;
}

void MainFrame::PauseActive(bool pause) {
  boost::shared_ptr<AutoUpdater> updater;
  boost::shared_ptr<IInstallView> install;
  {
    // The strong pointers keep both objects alive through the calls below, which run without the
    // mutex.
    std::lock_guard lock(viewsMutex_);
    updater = autoUpdater_.lock();
    install = installView_.lock();
  }
  if (updater) updater->PauseActive(pause);
  if (install) install->PauseActive(pause);
}

void MainFrame::Stop() {
  const auto current = GetCurrentView();
  // Pages that do not implement the stoppable interface, and a missing current page, give null and
  // are passed over.
  if (auto* stoppable = dynamic_cast<IMainFarmeSubViewStoppable*>(current.get())) {
    LOG_INST(Debug) << "Stopping current subview ...";
    stoppable->Stop();
  }
  boost::shared_ptr<AutoUpdater> updater;
  boost::shared_ptr<IInstallView> install;
  boost::shared_ptr<IUninstallProgressView> uninstall;
  {
    // The mutex must be free before the stops below: StopAll waits for the installation's work,
    // and that work can call SetCurrentModeLabel, which takes this mutex through GetBalloonView.
    std::lock_guard lock(viewsMutex_);
    updater = autoUpdater_.lock();
    install = installView_.lock();
    uninstall = uninstallView_.lock();
  }
  if (updater) {
    LOG_INST(Debug) << "Stopping AutoUpdater ...";
    updater->Stop();
  }
  if (install) {
    LOG_INST(Debug) << "Stopping IInstallView ...";
    install->StopAll();
  }
  if (uninstall) {
    LOG_INST(Debug) << "Stopping IUninstallProgressView ...";
    uninstall->Interrupt();
  }
}

void MainFrame::Close() {
  if (InvokeRequired()) {
    BeginInvoke([this] { Close(); });
    return;
  }
  SetVisible(false);
  // Set before the balloon is closed and the work stopped, so a balloon requested from now on is
  // dropped by ShowBalloon.
  closing_ = true;
  // No balloon outlives the window that owns it.
  CloseBalloon();
  LOG_INST(Debug) << "Sending statistic ...";
  StatImpl::Instance().Send(false);
  LOG_INST(Debug) << "Stopping ...";
  // After the statistics were handed over, so what stopping does to the work comes too late for
  // them.
  Stop();
  // Both windows get a posted WM_CLOSE, so neither is torn down while this method is still
  // running.
  if (const auto tray = host_->GetTrayView()) PostMessageW(tray->GetHwnd(), WM_CLOSE, 0, 0);
  PostMessageW(GetHwnd(), WM_CLOSE, 1, 0);
}

bool MainFrame::OnClose() {
  LOG_INST(Debug) << "Wait for sending statistic ...";
  // Holds the closing window until the sending that Close started is done; otherwise the process
  // could end with it unfinished.
  StatImpl::Instance().WaitForSend();
  return true;
}

void MainFrame::AddView(int place, boost::shared_ptr<GuiFramework::HtmlFrameView> view) {
  if (InvokeRequired()) {
    // The view is captured by value, so the pending call keeps it alive.
    BeginInvoke([this, place, view] { AddView(place, view); });
    return;
  }
  BaseCompositeView::AddView(place, view);
}

void MainFrame::ShowView(boost::shared_ptr<GuiFramework::HtmlFrameView> view) {
  // Undoes the hiding done by InitializeComplete or by a balloon, so showing a page is enough to
  // bring the window back.
  SetVisible(true);
  BaseCompositeView::ShowView(view);
}

BOOL MainFrame::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (BaseCompositeView::HandleEvent(element, params)) return 1;
  if (params.cmd != html::BUTTON_CLICK) return 0;
  // The answer of the close button is passed on, while a minimize click falls through to 0.
  if (ElementMatches(params.he, ".close-btn,#close")) return OnCloseButton();
  if (ElementMatches(params.he, ".minimize-btn,#minimize")) OnMinimizeButton();
  return 0;
}

// Answers 1 when the run ends at once and 0 when the user was asked, whatever the reply.
BOOL MainFrame::OnCloseButton() {
  if (CommandLine::Instance().HasParam(L"/tray-icon-test")) {
    if (const auto tray = host_->GetTrayView()) {
      SetVisible(false);
      // Makes a left click on the icon show this window again instead of a balloon.
      tray->RestoreMainWindow = true;
      tray->IconShown = true;
      tray->NotifyIcon(NIM_ADD);
      host_->ShowTrayBalloon(L"TEST");
    }
  }
  const std::wstring page = host_->GetCurrentPage();
  // The run is already stopped on this page, so there is nothing left to pause or ask.
  if (page == L"interrupted.htm") {
    Close();
    return 1;
  }
  // The work is held while the question is open, so it does not move on behind the user's back.
  PauseActive(true);
  if (page == L"error-details.html")
    StatImpl::Instance().SetCancelEvent((boost::format("%s/#close") % "error-details.html").str());
  // These pages come after the work, so they close without a question. Names are compared exactly,
  // including the spelling "modyfing".
  if (page == L"modyfing-finished.htm" || page == L"repairing-finished.htm" ||
      page == L"error-details.html") {
    Close();
    return 1;
  }
  const bool stop = AskToStop(page);
  // Lifted for either reply: on a refusal the work goes on, and on consent it is stopped below.
  PauseActive(false);
  if (stop) {
    // Settled before the stop: the cancel stays over what stopping makes of the work.
    if (StopCancelsInstallation(Options::OptionsImpl::Instance().GetExtraMode(), page)) {
      LOG_INST(Debug) << "The user cancelled the installation";
      SettleRunOutcome(InstallerExitCode::Cancel);
    }
    LOG_INST(Debug) << "Stopping ...";
    Stop();
    // The window stays open on this page; its "#finish" button or another click on close then
    // calls Close.
    host_->ShowView(L"interrupted.htm", true);
  }
  return 0;
}

// True when the user wants to stop. The "continue" questions mean that by 7 and the exit question
// by 6, so a 7 from the exit question keeps the run going, as does every result other than the one
// tested.
bool MainFrame::AskToStop(const std::wstring& page) {
  switch (Options::OptionsImpl::Instance().GetExtraMode()) {
    case ExtraMode_t::Install:
      return ShowContinueInBackgroundPopup() == 7;
    case ExtraMode_t::Removal:
      return ShowContinueRemovingPopup() == 7;
    case ExtraMode_t::Repair:
      return ShowContinueRepairingPopup() == 7;
    case ExtraMode_t::Modify:
      return ShowContinueModifyingPopup() == 7;
    case ExtraMode_t::Plain:
      // Nothing has been removed yet on this page, so the question is about leaving the setup, not
      // about continuing.
      if (page == L"uninstall-welcome.htm") return ShowExitSetupPopup() == 6;
      return ShowContinueInstallingPopup() == 7;
    // Updates, module requests and other modes without a case of their own share the question
    // about installing.
    default:
      return ShowContinueInstallingPopup() == 7;
  }
}

void MainFrame::OnMinimizeButton() {
  // A click while the window is already minimized restores it instead.
  if (IsIconic(GetHwnd())) {
    ShowWindow(GetHwnd(), SW_RESTORE);
    return;
  }
  ShowWindow(GetHwnd(), SW_MINIMIZE);
  cppQuery::element_set button = select(".minimize-btn");
  // Removing the attribute first makes the next line a real change even if an earlier click left
  // "begin" in place.
  button.remove_attr("begin");
  button.set_attr("begin", L"");
}

HWND MainFrame::GetBalloonWindow() {
  std::lock_guard lock(viewsMutex_);
  // The handle is not cleared when a balloon closes, so callers test it with IsWindow.
  return balloonWindow_;
}

boost::shared_ptr<IBalloonView> MainFrame::GetBalloonView() {
  std::lock_guard lock(viewsMutex_);
  return balloonView_;
}

bool MainFrame::IsBalloonShown() {
  return IsWindow(GetBalloonWindow()) == TRUE;
}

void MainFrame::CloseBalloon() {
  if (InvokeRequired()) {
    BeginInvoke([this] { CloseBalloon(); });
    return;
  }
  const HWND balloon = GetBalloonWindow();
  // Posted, so the balloon may still be on screen when this returns.
  if (balloon && IsWindow(balloon)) PostMessageW(balloon, WM_CLOSE, 0, 0);
}

void MainFrame::SetBalloonError(std::wstring text) {
  const auto balloon = boost::dynamic_pointer_cast<BalloonView>(GetBalloonView());
  // The view is registered before its window handle, so having a view does not yet mean that a
  // balloon is up.
  if (balloon && IsBalloonShown()) balloon->SetError(text);
}

void MainFrame::SetCurrentModeLabel(const ModeLabelInfo& info) {
  // Needs just the view, so a label can arrive before the balloon's window is shown.
  if (const auto balloon = boost::dynamic_pointer_cast<BalloonView>(GetBalloonView()))
    balloon->SetCurrentModeLabel(info);
}

void MainFrame::EndCompletedRun() {
  if (InvokeRequired()) {
    BeginInvoke([this] { EndCompletedRun(); });
    return;
  }
  CloseBalloon();
  auto& options = Options::OptionsImpl::Instance();
  // The application starts if it ran before or if a start after the update was asked for; an unset
  // wish counts as no.
  if (options.GetAppWasRunning() || options.GetRunAppAfterUpdate().value_or(false)) {
    LOG_INST(Info) << "Run application ...";
    RunApplication();
  }
  host_->RemoveTrayIcon();
  Close();
}

// Shows the balloon on the window's thread and, for the kinds with a page, returns there after it
// has closed. A call from another thread returns once the request is posted.
void MainFrame::ShowBalloon(Balloon_t type) {
  if (type == Balloon_t::Completed) {
    // On the caller's thread, before the hop to the window's: the plug-ins
    // are reloaded the way the completed run's kind says (its worker changes
    // the kind right after), and the wait for the installed copy that reloads
    // them does not hold the window.
    RunningAppChecker::RescanPlugins(Options::OptionsImpl::Instance());
    EndCompletedRun();
    return;
  }
  if (InvokeRequired()) {
    BeginInvoke([this, type] { ShowBalloon(type); });
    return;
  }
  if (closing_) {
    // Its dialog would wait for a user over a window that is gone.
    LOG_INST(Debug) << "ShowBalloon type:" << BalloonName(type) << " dropped: the window closes";
    return;
  }
  const HWND previous = GetBalloonWindow();
  // Posted, so the previous balloon goes when messages are next handled, which can be in the modal
  // loop of the new one.
  if (previous && IsWindow(previous)) PostMessageW(previous, WM_CLOSE, 0, 0);
  std::wstring page;
  switch (type) {
    case Balloon_t::Progress:
    case Balloon_t::Failed:
      // Progress and failure share a page; the type given to the view and the error text set below
      // tell them apart.
      page = L"ui/popup-silent.htm";
      StatImpl::Instance().SetPageId(winsim::ToUtf8(page));
      break;
    case Balloon_t::AutoUpdate:
      page = L"ui/popup-auto-update.htm";
      StatImpl::Instance().SetPageId(winsim::ToUtf8(page));
      break;
    case Balloon_t::Interrupted:
      page = L"ui/popup-interrupted.htm";
      break;
    case Balloon_t::GoInBackground:
      // A plain tray message with no page, so the main window is not hidden and no dialog runs.
      host_->ShowTrayBalloon(
          (boost::wformat(Translated(L"%1% is being installed in the background")) % L"Quorvel").str());
      return;
    case Balloon_t::Completed:
      // Ended above, before the hop.
      return;
  }
  if (page.empty()) return;
  LOG_INST(Debug) << "ShowBalloon type:" << BalloonName(type) << " src:" << winsim::ToUtf8(page);
  SetVisible(false);
  const GuiFramework::ViewContext context = GetViewContext();
  // Declared before the view and the dialog, so it runs after both are gone, and on the early
  // return below too.
  ClearOnExit clear([this] {
    std::lock_guard lock(viewsMutex_);
    balloonView_.reset();
  });
  if (!context.localizer) return;
  // The deleter is HtmlView::Release, so the last reference releases the window object rather than
  // deleting it.
  boost::shared_ptr<BalloonView> view(new BalloonView(page, type, context, *this, host_),
                                      &GuiFramework::HtmlView::Release);
  {
    std::lock_guard lock(viewsMutex_);
    balloonView_ = view;
  }
  // Failed work turns even a progress balloon into an error balloon. A failed repair, for example,
  // shows "Repair Error." in the current language.
  if (host_->HasFailedWork() || type == Balloon_t::Failed) {
    const ExtraMode_t mode = Options::OptionsImpl::Instance().GetExtraMode();
    LOG_INST(Debug) << "The balloon shows the error of extra mode:" << static_cast<int>(mode);
    view->SetError(Translated(BalloonErrorOf(mode)));
  }
  // The dialog takes a std::shared_ptr while the view is held by a boost one. The deleter frees
  // nothing itself; its captured copy keeps the boost reference until the dialog lets go.
  std::shared_ptr<BalloonView> owner(view.get(), [view](BalloonView*) {});
  // The parent pointer has an empty deleter because the dialog does not own this frame, which must
  // outlive the modal loop.
  GuiFramework::HtmlDialog<IBalloonView, PopupTrayPresenter> dialog(
      std::shared_ptr<GuiFramework::IView>(this, [](GuiFramework::IView*) {}), view.get(), owner);
  {
    std::lock_guard lock(viewsMutex_);
    // Recorded before the modal loop starts, so CloseBalloon and a click on the tray icon can
    // reach the balloon while it is up.
    balloonWindow_ = view->GetWindow();
  }
  // Blocks here until the balloon closes, while the modal loop keeps handling the thread's
  // messages, including a nested ShowBalloon.
  dialog.Show();
}

}  // namespace TrelisInstaller
