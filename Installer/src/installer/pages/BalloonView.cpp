#include "pages/BalloonView.h"

#include <atomic>
#include <mutex>

#include <boost/format.hpp>

#include <winsim/html.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "config/ModulesInfo.h"
#include "integration/RunningAppChecker.h"
#include "l10n/Localizer.h"
#include "l10n/Translated.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"
#include "pages/IMainFarme.h"
#include "pages/Popups.h"
#include "telemetry/StatImpl.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {
namespace {

using Options::ExtraMode_t;

constexpr int kTaskbarGap = 5;

// The state every balloon of the process shares.
std::atomic<bool> g_errorShown{false};
std::atomic<bool> g_balloonGone{true};
std::recursive_mutex g_textMutex;
std::wstring g_progressText;
int g_lastLabelKind = 0;

bool UpdateRun() {
  const ExtraMode_t mode = Options::OptionsImpl::Instance().GetExtraMode();
  return mode == ExtraMode_t::Update || mode == ExtraMode_t::AutoUpdate;
}

// Without a taskbar (no desktop shell runs) the balloon takes the corner of
// the primary monitor's work area, where the notification area would be.
RECT PrimaryWorkArea() {
  MONITORINFO info{sizeof info, {}, {}, 0};
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcWork;
}

std::wstring PercentSuffix(int percent) {
  return L" " + std::to_wstring(percent) + L"% " + Translated(L"complete");
}

}  // namespace

std::wstring BalloonView::LabelOf(const ModeLabelInfo& info, int& kind) {
  kind = 0;
  std::wstring label;
  std::wstring suffix;
  switch (info.type) {
    case 1:
    case 2:
    case 3: {
      static const wchar_t* const kLabels[] = {
          L"Downloading Main module:", L"Downloading Edit and related modules:", L"Downloading OCR module."};
      label = Translated(kLabels[info.type - 1]);
      suffix = PercentSuffix(info.downloadPercent);
      kind = 1;
      break;
    }
    case 4:
    case 5:
    case 6: {
      static const wchar_t* const kLabels[] = {
          L"Installing Main module:", L"Installing Edit and related modules:", L"Installing OCR module."};
      static const wchar_t* const kUpdateLabels[] = {L"Installing update Main module:",
                                                     L"Installing update Edit and related modules:",
                                                     L"Installing update OCR module."};
      label = Translated((UpdateRun() ? kUpdateLabels : kLabels)[info.type - 4]);
      suffix = PercentSuffix(info.installPercent);
      kind = 3;
      break;
    }
    case 7:
      LOG_INST(Debug) << L"InstalledMain - " << info.moduleName;
      label = Translated(L"Main module is installed.");
      kind = 4;
      break;
    case 8:
      LOG_INST(Debug) << L"InstalledEdit - " << info.moduleName;
      label = Translated(L"Edit and related modules are installed.");
      kind = 4;
      break;
    case 9:
      LOG_INST(Debug) << L"InstalledOCR - " << info.moduleName;
      label = Translated(L"OCR module is installed.");
      kind = 4;
      break;
    case 10:
      if (info.moduleName == GetModulesInfo().at(tavr::Main).name)
        label = Translated(L"Preparing for the Main module installation.");
      kind = 2;
      break;
    case 11:
      label = Translated(L"Uninstalling previous versions ...");
      break;
    default:
      break;
  }
  return suffix.empty() || label.empty() ? label : label + L" " + suffix;
}

BalloonView::BalloonView(const std::wstring& pagePath, Balloon_t type, GuiFramework::ViewContext context,
                         IMainFarme& frame, std::shared_ptr<IMainFrameHost> host)
    : BaseHtmlView(pagePath, "Balloon", context), type_(type), frame_(frame), host_(std::move(host)) {
  g_balloonGone = false;
}

BalloonView::~BalloonView() {
  g_balloonGone = true;
}

void BalloonView::OnShow() {
  OnDisplayChange(0);
  // The work goes on while a progress balloon shows: there is nothing to finish.
  if (type_ == Balloon_t::Progress) select("#finish").collapse();
  if (type_ == Balloon_t::Progress || type_ == Balloon_t::AutoUpdate || type_ == Balloon_t::Failed) {
    std::lock_guard lock(g_textMutex);
    // Before the work reports its first phase the balloon says what goes on.
    if (type_ == Balloon_t::Progress && g_progressText.empty())
      g_progressText =
          (boost::wformat(Translated(L"%1% is being installed in the background")) % L"Quorvel").str();
    UpdateProgressText();
  }
}

bool BalloonView::OnClose() {
  // The balloon's question goes first, ending its dialog: once the balloon is gone its loop would wait for
  // a window that no longer exists.
  if (question_ && IsWindow(question_)) SendMessageW(question_, WM_CLOSE, 0, 0);
  return BaseHtmlView::OnClose();
}

bool BalloonView::IsFinal() const {
  return type_ == Balloon_t::Interrupted || type_ == Balloon_t::Failed || g_errorShown;
}

void BalloonView::OnDisplayChange(LPARAM size) {
  const HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  RECT corner{};
  if (taskbar) {
    RECT bar{};
    GetWindowRect(taskbar, &bar);
    corner = {0, 0, bar.right, bar.top};
  } else {
    corner = PrimaryWorkArea();
  }
  const int width = LOWORD(static_cast<DWORD_PTR>(size));
  const int right = width ? width : corner.right;
  const HWND window = GetDialogWindow() ? GetDialogWindow() : GetHwnd();
  RECT own{};
  GetWindowRect(window, &own);
  SetWindowPos(window, HWND_TOPMOST, right - kTaskbarGap - (own.right - own.left),
               corner.bottom - kTaskbarGap - (own.bottom - own.top), 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE);
}

void BalloonView::SetError(std::wstring text) {
  if (InvokeRequired()) {
    BeginInvoke([this, text] { SetError(text); });
    return;
  }
  g_errorShown = true;
  select("body").set_attr("view-state", L"error");
  if (type_ == Balloon_t::Progress) select("#finish").collapse();
  if (type_ == Balloon_t::Failed) select("#minimize, #close, #try-again").collapse();
  std::lock_guard lock(g_textMutex);
  g_progressText = std::move(text);
}

void BalloonView::SetCurrentModeLabel(const ModeLabelInfo& info) {
  if (g_errorShown) return;
  int kind = 0;
  const std::wstring text = LabelOf(info, kind);
  if (!text.empty()) {
    std::lock_guard lock(g_textMutex);
    if (g_errorShown) return;
    const bool editOrOcrDownload = kind == 1 && (info.type == 2 || info.type == 3);
    const bool store = Options::OptionsImpl::Instance().GetExtraMode() == ExtraMode_t::AutoUpdate ||
                       !editOrOcrDownload || g_lastLabelKind == 0 || g_lastLabelKind == 1 ||
                       g_lastLabelKind == 4;
    if (store) {
      g_progressText = text;
      g_lastLabelKind = kind;
    }
  } else if (kind == 2) {
    std::lock_guard lock(g_textMutex);
    g_lastLabelKind = 2;
  }
  if (!g_balloonGone && InvokeRequired() && IsWindow(GetHwnd()))
    BeginInvoke([this] { UpdateProgressText(); });
}

void BalloonView::UpdateProgressText() {
  std::lock_guard lock(g_textMutex);
  if (!g_progressText.empty()) select("#progress-text").html(g_progressText);
}

BOOL BalloonView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (BaseHtmlView::HandleEvent(element, params)) return 1;
  if (params.cmd != html::BUTTON_CLICK) return 0;
  if (ElementMatches(element, ".minimize-btn")) {
    GuiFramework::HtmlView::Close();
  } else if (ElementMatches(element, ".close-btn")) {
    OnCloseClicked();
  } else if (ElementMatches(element, "#error-details")) {
    OnErrorDetails();
  } else if (ElementMatches(element, "#finish")) {
    OnFinish();
  } else if (ElementMatches(element, "#try-again")) {
    OnTryAgain(element);
  }
  return 0;
}

void BalloonView::OnCloseClicked() {
  if (IsFinal()) {
    // The work has ended: there is nothing to go on with or to stop, and the run ends as it came out.
    EndRun();
    return;
  }
  frame_.PauseActive(true);
  struct Resume {
    IMainFarme& frame;
    ~Resume() { frame.PauseActive(false); }
  } resume{frame_};
  const int answer = ShowContinueInBackgroundPopup([this](HWND question) { question_ = question; });
  question_ = nullptr;
  // The work may have ended while the user was asked: its outcome stands.
  if (answer != 7 || IsFinal()) return;
  LOG_INST(Debug) << "The user cancelled the work";
  // Settled before the stop: the cancel stays over what stopping makes of the work.
  SettleRunOutcome(InstallerExitCode::Cancel);
  boost::shared_ptr<BalloonView> self = shared_from_this();
  IMainFarme* frame = &frame_;
  auto host = host_;
  frame_.BeginInvoke([self, frame, host] {
    self->GuiFramework::HtmlView::Close();
    frame->Stop();
    host->RemoveTrayIcon();
    frame->ShowBalloon(Balloon_t::Interrupted);
  });
}

void BalloonView::OnErrorDetails() {
  Options::OptionsImpl::Instance().SetExtraMode(ExtraMode_t::ErrorDetails);
  GuiFramework::HtmlView::Close();
  host_->RemoveTrayIcon();
  host_->ShowView(L"error-details.html", true);
  frame_.SetVisible(true);
}

void BalloonView::OnFinish() {
  if (!g_errorShown) RunningAppChecker::RescanPlugins(Options::OptionsImpl::Instance());
  StatImpl::Instance().SetCancelEvent((boost::format("%s/#finish") % winsim::ToUtf8(GetPagePath())).str());
  EndRun();
}

void BalloonView::EndRun() {
  GuiFramework::HtmlView::Close();
  host_->RemoveTrayIcon();
  frame_.Close();
}

void BalloonView::OnTryAgain(html::Element* element) {
  g_errorShown = false;
  {
    std::lock_guard lock(g_textMutex);
    g_progressText.clear();
  }
  cppQuery::element_set(element).set_state(html::STATE_DISABLED, 0);
  if (Options::OptionsImpl::Instance().GetExtraMode() == ExtraMode_t::AutoUpdate) {
    host_->ContinueInBackground(true);
  } else {
    host_->RetryInstall();
  }
}

}  // namespace TrelisInstaller
