/*
 * Keeps the download off the window's thread: showing the page makes the presenter start a worker,
 * and the cancel button only asks the updater to stop. How the run ends is left to
 * RunInstallerDownload on that worker, so neither the view nor the presenter waits for a result,
 * except in the presenter's destructor.
 */
#include "selfupdate/UpdateInstallerView.h"

#include <boost/chrono.hpp>

#include <winsim/html.h>

#include "l10n/Localizer.h"
#include "log/Log.h"
#include "pages/ElementMatch.h"
#include "pages/PopupHost.h"
#include "selfupdate/InstallerDownloadRun.h"
#include "update/UpdaterImpl.h"

namespace TrelisInstaller {
namespace {

// The download ends soon after its cancel; a worker still in a failure popup
// is left to end with the process.
constexpr auto kWorkerJoinLimit = boost::chrono::seconds(10);

}  // namespace

UpdateInstallerPresenter::UpdateInstallerPresenter() : UpdateInstallerPresenter(UpdaterImpl::Instance()) {}

UpdateInstallerPresenter::UpdateInstallerPresenter(IUpdater& updater) : updater_(updater) {}

UpdateInstallerPresenter::~UpdateInstallerPresenter() {
  if (!worker_.joinable()) return;
  updater_.CancelDownload();
  if (!worker_.try_join_for(kWorkerJoinLimit)) {
    LOG_INST(Warning) << "The update installer thread did not end in time";
    worker_.detach();
  }
}

void UpdateInstallerPresenter::UpdateInstaller() {
  // The zero wait joins a worker that has already ended, so the assignment below can replace it;
  // one still running is left alone.
  if (worker_.joinable() && !worker_.try_join_for(boost::chrono::seconds(0))) {
    LOG_INST(Warning) << "UpdateInstallerPresenter::UpdateInstaller thread already runs";
    return;
  }
  // Captures the updater and not the presenter, because a detached worker can outlive the
  // presenter. The updater must outlive both.
  worker_ = boost::thread([&updater = updater_] {
    LOG_INST(Debug) << "UpdateInstallerPresenter::UpdateInstaller thread";
    const auto host = GetPopupHost();
    // Held for the whole run so the raw pointer stays valid; without a host the run gets a null
    // frame.
    const auto frame = host ? host->GetMainFrame() : nullptr;
    RunInstallerDownload(updater, DownloadFailureNotice::Popup, frame.get());
  });
}

void UpdateInstallerPresenter::CancelDownload() {
  updater_.CancelDownload();
}

UpdateInstallerView::UpdateInstallerView(const std::wstring& pagePath, GuiFramework::ViewContext context)
    : FrameView(pagePath, context) {
  presenter_->SetView(this);
}

void UpdateInstallerView::OnShow() {
  FrameView::OnShow();
  SetStatusText(L"Downloading a new version. Please wait...");
  presenter_->UpdateInstaller();
}

BOOL UpdateInstallerView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  if (params.cmd == html::BUTTON_CLICK && ElementMatches(params.he, "#cancel")) {
    SetStatusText(L"Canceling...");
    presenter_->CancelDownload();
  }
  return 0;
}

void UpdateInstallerView::SetStatusText(const std::wstring& text) {
  if (InvokeRequired()) {
    // The text is captured by copy because the caller's string may be gone when the call runs.
    BeginInvoke([this, text] { SetStatusText(text); });
    return;
  }
  const auto status = select("#status");
  if (status.empty()) return;
  html::Value value;
  value.data = std::wstring(__getttext_translate(text.c_str()));
  html::SetValue(status[0], &value);
}

}  // namespace TrelisInstaller
