/*
 * Carries calls between the installation presenter and the main frame, in both directions.
 * Starting, retrying, balloons and closing re-post themselves through BeginInvoke when called off
 * the GUI thread; stopping, pausing and the mode label run on the caller's thread. The main frame
 * is looked up anew for each request, and a request is dropped when there is none.
 */
#include "pages/InstallView.h"

#include "config/ModulesInfo.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/IMainFarme.h"
#include "pages/PopupHost.h"

namespace TrelisInstaller {
namespace {

// Empty without a popup host or before the host has a frame, so callers test the result.
std::shared_ptr<IMainFarme> MainFrame() {
  const auto host = GetPopupHost();
  return host ? host->GetMainFrame() : nullptr;
}

}  // namespace

InstallView::InstallView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                         InstallPresenterHost host)
    : FrameView(pagePath, std::move(context)) {
  // The base constructor has already made a presenter without a host; this one, which has the
  // host, replaces it.
  presenter_.reset(new InstallPresenter(std::move(host)));
  presenter_->SetView(this);
}

InstallView::~InstallView() {
  // GetPresenter hands out shared references, so the presenter may outlive the view and must not
  // keep a pointer to it.
  presenter_->SetView(nullptr);
}

void InstallView::InitializeComplete() {
  presenter_->InitModuleWorkers();
}

void InstallView::DownloadInstall() {
  if (InvokeRequired()) {
    BeginInvoke([this] { DownloadInstall(); });
    return;
  }
  LOG_INST(Debug) << "DownloadInstall";
  presenter_->DownloadInstall();
}

void InstallView::ModifyModuleFeatures() {
  if (InvokeRequired()) {
    BeginInvoke([this] { ModifyModuleFeatures(); });
    return;
  }
  presenter_->ModifyModuleFeatures(GetModulesInfo().at(tavr::Main).name);
}

void InstallView::SetCurrentModeLabel(const ModeLabelInfo& info) {
  if (const auto frame = MainFrame()) frame->SetCurrentModeLabel(info);
}

void InstallView::StopAll() {
  // Runs on the caller's thread, which is held until the presenter has stopped its work.
  presenter_->StopAll();
}

void InstallView::ShowBalloon(Balloon_t type) {
  if (InvokeRequired()) {
    BeginInvoke([this, type] { ShowBalloon(type); });
    return;
  }
  LOG_INST(Debug) << "ShowBalloon type:" << BalloonName(type);
  if (const auto frame = MainFrame()) frame->ShowBalloon(type);
}

void InstallView::PauseActive(bool pause) {
  presenter_->PauseDownloads(pause);
  presenter_->PauseActive(pause);
}

void InstallView::CloseMainWindow() {
  if (InvokeRequired()) {
    BeginInvoke([this] { CloseMainWindow(); });
    return;
  }
  if (const auto frame = MainFrame()) frame->Close();
}

void InstallView::OnRety() {
  if (InvokeRequired()) {
    BeginInvoke([this] { OnRety(); });
    return;
  }
  LOG_INST(Debug) << "Retry ...";
  // Properties and active modules of the failed attempt are dropped and its work is stopped before
  // the new attempt starts.
  Options::OptionsImpl::Instance().ClearProperties();
  presenter_->ClearActiveModules();
  presenter_->StopAll();
  LOG_INST(Debug) << "RetryDownloadInstall";
  presenter_->RetryDownloadInstall();
  if (const auto frame = MainFrame()) {
    frame->CloseBalloon();
    // Comes last because the main frame runs the balloon's modal loop inside this call.
    frame->ShowBalloon(Balloon_t::Progress);
  }
}

}  // namespace TrelisInstaller
