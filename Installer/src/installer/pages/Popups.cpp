/*
 * Runs the modal popups through one template, RunPopup, which takes the registered host, dims the
 * main frame, builds the view and its dialog, and hands back the presenter that holds the answer.
 * The public functions differ in view and presenter types, page, parent window and the `prepare`
 * step that fills the view. Without a host nothing is built and the questions answer -1. The
 * parent is looked up afresh for each popup, so a main frame or balloon that has gone leaves the
 * parent empty.
 */
#include "pages/Popups.h"

#include <functional>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "log/Log.h"
#include "pages/CommonErrorView.h"
#include "pages/ConfirmView.h"
#include "pages/ForceCloseView.h"
#include "pages/HtmlDialog.h"
#include "pages/IBalloonView.h"
#include "pages/IMainFarme.h"
#include "pages/InstallationFatalErrorView.h"
#include "pages/PopupHost.h"
#include "pages/TestingProxyView.h"

namespace TrelisInstaller {
namespace {

// The title of a popup that informs: the product's name, not the page's "Critical error".
constexpr wchar_t kInformationTitle[] = L"Quorvel 20";

// Dims the main frame for as long as it lives, however the dialog ends.
class Overlay {
 public:
  Overlay() { SetMainWindowOverlay(true); }
  ~Overlay() { SetMainWindowOverlay(false); }
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;
};

std::shared_ptr<GuiFramework::IView> MainFrameView(const std::shared_ptr<IPopupHost>& host) {
  return host ? host->GetMainFrameView() : nullptr;
}

// The balloon as a parent window; empty when none is up.
std::shared_ptr<GuiFramework::IView> BalloonView(const std::shared_ptr<IPopupHost>& host) {
  const auto mainFrame = host ? host->GetMainFrame() : nullptr;
  const boost::shared_ptr<IBalloonView> balloon = mainFrame ? mainFrame->GetBalloonView() : nullptr;
  // The cast gives null both for no balloon and for one that is not an IView, so a single test
  // covers the two.
  auto* view = dynamic_cast<GuiFramework::IView*>(balloon.get());
  if (!view) return nullptr;
  // The deleter deletes nothing; it exists to hold `balloon`. That ties boost's reference count to
  // the std pointer, so the balloon lives at least as long as the returned parent and is not
  // destroyed twice.
  return std::shared_ptr<GuiFramework::IView>(view, [balloon](GuiFramework::IView*) {});
}

// Builds the view (dimming the main frame first), lets `prepare` fill it,
// runs the dialog and answers its presenter; empty when nothing was shown.
template <class IViewT, class Presenter, class View, class... Args>
boost::shared_ptr<Presenter> RunPopup(
    const std::function<std::shared_ptr<GuiFramework::IView>(const std::shared_ptr<IPopupHost>&)>& parentOf,
    const std::function<void(View&)>& prepare, Args&&... args) {
  const auto host = GetPopupHost();
  if (!host) {
    LOG_INST(Error) << "A popup cannot be shown before the views are prepared";
    return nullptr;
  }
  // Declared before the view and the dialog, so it is destroyed after them: the frame stays dimmed
  // until both are released, also when building or showing throws.
  Overlay overlay;
  // The context is passed after the popup's own arguments, so a View's constructor must take it
  // last.
  auto view = GuiFramework::MakeView<View>(std::forward<Args>(args)..., host->GetViewContext());
  auto dialog =
      std::make_shared<GuiFramework::HtmlDialog<IViewT, Presenter>>(parentOf(host), view.get(), view);
  // Runs after the dialog is built but before it shows, and within this call, which is why the
  // callers' lambdas may capture their arguments by reference.
  if (prepare) prepare(*view);
  // A failed show is logged but not turned into an empty answer: the caller still gets the
  // dialog's presenter and reads its result.
  if (dialog->Show() < 0) {
    LOG_INST(Error) << "The popup " << view->GetViewName() << " could not be shown";
  }
  return dialog->GetPresenter();
}

// Serves the four questions that sit on the main frame and differ just in their page. The
// presenter is tested because RunPopup answers an empty one without a host.
int AskToContinue(const wchar_t* page) {
  const auto presenter = RunPopup<IConfirmView, ConfirmPresenter, ConfirmContinueView>(
      &MainFrameView, nullptr, std::wstring(page));
  return presenter ? presenter->GetResult() : -1;
}

}  // namespace

void SetMainWindowOverlay(bool on) {
  const auto host = GetPopupHost();
  if (const auto mainFrame = host ? host->GetMainFrame() : nullptr) mainFrame->SetOverlay(on);
}

int ShowContinueInstallingPopup() {
  return AskToContinue(L"ui/popup-continue-installing.htm");
}

int ShowContinueInBackgroundPopup() {
  // The null becomes an empty std::function, which the overload tests before calling.
  return ShowContinueInBackgroundPopup(nullptr);
}

int ShowContinueInBackgroundPopup(const std::function<void(HWND)>& asking) {
  const auto presenter = RunPopup<IConfirmView, ConfirmPresenter, ConfirmContinueView>(
      &BalloonView,
      [&asking](ConfirmContinueView& view) {
        if (asking) asking(view.GetHwnd());
      },
      std::wstring(L"ui/popup-continue-in-background.htm"));
  return presenter ? presenter->GetResult() : -1;
}

int ShowContinueRemovingPopup() {
  return AskToContinue(L"ui/popup-continue-removing.htm");
}

int ShowContinueModifyingPopup() {
  return AskToContinue(L"ui/popup-continue-modifying.htm");
}

int ShowContinueRepairingPopup() {
  return AskToContinue(L"ui/popup-continue-repairing.htm");
}

int ShowExitSetupPopup() {
  const auto presenter = RunPopup<IConfirmView, ConfirmPresenter, ConfirmExitView>(
      &MainFrameView, nullptr, std::wstring(L"ui/popup-exit-setup.htm"));
  return presenter ? presenter->GetResult() : -1;
}

int ShowForceClosePopup() {
  const auto presenter = RunPopup<IForceCloseView, ForceClosePresenter, ForceCloseView>(
      &MainFrameView, nullptr, std::wstring(L"ui/popup-force-close.htm"));
  return presenter ? presenter->GetResult() : -1;
}

void ShowTestingPopup() {
  RunPopup<ITestingProxyView, TestingProxyPresenter, TestingProxyView>(&MainFrameView, nullptr,
                                                                       std::wstring(L"ui/popup-testing.htm"));
}

void ShowSimpleErrorPopup(const std::wstring& message, bool fitToParent) {
  // Same view and page as ShowCommonErrorPopup, but with the base presenter, its own title and
  // hideMinimize fixed to false.
  RunPopup<ICommonErrorView, CommonErrorPresenterBase, CommonErrorView>(
      &MainFrameView,
      [&](CommonErrorView& view) {
        view.SetTitle(kInformationTitle);
        view.SetMessage(message);
      },
      std::wstring(L"ui/popup-common-error.htm"), fitToParent, false);
}

void ShowCommonErrorPopup(const std::wstring& message, bool fitToParent, bool hideMinimize) {
  RunPopup<ICommonErrorView, CommonErrorPresenter, CommonErrorView>(
      &MainFrameView, [&](CommonErrorView& view) { view.SetMessage(message); },
      std::wstring(L"ui/popup-common-error.htm"), fitToParent, hideMinimize);
}

void ShowFatalErrorDialog(const std::string& details, std::uint64_t errorCode) {
  const auto presenter =
      RunPopup<IInstallationFatalErrorView, InstallationFatalErrorPresenter, InstallationFatalErrorView>(
          &MainFrameView, [&](InstallationFatalErrorView& view) { view.SetError(errorCode, details); },
          std::wstring(L"ui/popup-common-error.htm"));
  // Closing the dialog ends the application.
  if (!presenter || !presenter->Closed()) return;
  // Fetched again because the dialog has run in between, and the main frame may no longer be
  // there.
  const auto host = GetPopupHost();
  if (const auto mainFrame = host ? host->GetMainFrame() : nullptr) mainFrame->Close();
}

}  // namespace TrelisInstaller
