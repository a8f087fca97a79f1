#include "selfupdate/InstallerDownloadRun.h"

#include <exception>
#include <memory>
#include <string>

#include "log/Log.h"
#include "pages/IMainFarme.h"
#include "pages/MarkupText.h"
#include "pages/Popups.h"
#include "telemetry/StatImpl.h"
#include "update/IUpdater.h"
#include "update/UpdateError.h"
#include "version/InstallerExitCode.h"
#include "version/RunOutcome.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kUpdateInstallerError[] = L"Update installer error.";
constexpr int kUpdateInstallerFail = static_cast<int>(InstallerExitCode::UpdateInstallerFail);

void WriteDownloaderParam() {
  LOG_INST(Debug) << "Save origin downloader params ...";
  WebDownloaderData::Instance().Impl().SaveOriginDownloaderParams();
}

// The failure's message, which may carry outside text (a server's, a path),
// shown as text; not once the window is closing, when nobody waits for it.
void ShowFailure(const std::wstring& message, IMainFarme* frame) {
  if (frame && frame->IsClosing()) return;
  try {
    ShowCommonErrorPopup(EscapeMarkup(message), true, false);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
}

}  // namespace

void RunInstallerDownload(IUpdater& updater, DownloadFailureNotice notice, IMainFarme* frame) {
  try {
    WriteDownloaderParam();
    const InstallerExitCode result = updater.UpdateInstaller_Downloading(L"");
    // The new installer, once started, carries the update on: this run has done its part.
    SettleRunOutcome(result == InstallerExitCode::DownloadInstallerSuccess ? InstallerExitCode::Success
                                                                           : result);
  } catch (const UpdateError& e) {
    LOG_INST(Error) << e.description;
    StatImpl::Instance().SetInstallerError(e.description, kUpdateInstallerFail);
    SettleRunOutcome(e.outcome);
    if (notice == DownloadFailureNotice::Popup) ShowFailure(e.message, frame);
  } catch (...) {
    LOG_INST(Error) << kUpdateInstallerError;
    StatImpl::Instance().SetInstallerError(kUpdateInstallerError, kUpdateInstallerFail);
    SettleRunOutcome(InstallerExitCode::UpdateInstallerFail);
  }
  if (frame) frame->Close();
}

}  // namespace TrelisInstaller
