/*
 * Decides how the temporary copy begins its work: it tries the update lock first, then either
 * downloads without a window or shows the splash page, depending on the command line. A busy lock
 * ends the run with a recorded error and a closed main window.
 */
#include "selfupdate/TemporaryCopyStart.h"

#include <cwctype>

#include "commandline/CommandLine.h"
#include "log/Log.h"
#include "pages/IMainFarme.h"
#include "pages/PopupHost.h"
#include "selfupdate/InstallerDownloadRun.h"
#include "telemetry/StatImpl.h"
#include "update/UpdateMutex.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kErrorMode = 16;
constexpr unsigned kAutoUpdateMode = 1;
constexpr unsigned kForceUpdateMode = 2;

// The leading decimal digits of `text`; 0 when there are none or they do not fit.
unsigned LeadingNumber(const std::wstring& text) {
  unsigned long long value = 0;
  for (const wchar_t c : text) {
    if (!std::iswdigit(c)) break;
    value = value * 10 + static_cast<unsigned>(c - L'0');
    // Checked after each digit, so the 64-bit value cannot wrap: "12abc" gives 12, "4294967295"
    // still fits and "4294967296" gives 0.
    if (value > 0xffffffffull) return 0;
  }
  return static_cast<unsigned>(value);
}

}  // namespace

bool RunsWithoutWindow(const CommandLine& commandLine) {
  if (commandLine.HasParam(L"/installer-update") || commandLine.HasParam(L"/quiet")) return true;
  // The value is tested as bits, so 1, 2, 3 and 5 run without a window, while 0 and 4 do not.
  return commandLine.HasParam(L"/app-update") &&
         (LeadingNumber(commandLine.GetParam(L"/app-update")) & (kAutoUpdateMode | kForceUpdateMode)) != 0;
}

void StartTemporaryCopyRun(const CommandLine& commandLine,
                           const std::function<void(const std::wstring& page)>& showPage) {
  if (!TryRunUpdate()) {
    LOG_INST(Warning) << "Update already run, exit";
    StatImpl& analytics = StatImpl::Instance();
    // A mode that was set earlier is kept, so the error is recorded under it.
    if (analytics.GetInstallerMode() == 0) analytics.SetInstallerMode(kErrorMode);
    analytics.SetInstallerError(L"Update already is in progress",
                                static_cast<int>(InstallerExitCode::InstallerAlreadyLaunched));
    const auto host = GetPopupHost();
    // Either the host or its frame may be missing, in which case there is no window to close.
    if (const auto frame = host ? host->GetMainFrame() : nullptr) frame->Close();
    return;
  }
  if (RunsWithoutWindow(commandLine)) {
    UpdateInstallerWithoutUI();
  } else {
    showPage(L"splash.htm");
  }
}

}  // namespace TrelisInstaller
