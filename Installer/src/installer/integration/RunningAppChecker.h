// The product application and the programs that host the product's plug-ins,
// while they run: finding them, asking the application to close (saving what
// it can), forcing and killing what is left, clearing away background
// instances before an update, and asking the application to reload its
// plug-ins. Static functions without state of their own.
//
// StopUserApps, DoStopUserApps, RestartZenti, StopBackgroundApps and
// IsAppHibernated need COM initialised on the calling thread.
#pragma once

#include <functional>
#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {
namespace Options {
class IOptions;
}

// The programs that host the product's plug-ins: 0 Internet Explorer,
// 1 Firefox, 2 Chrome, 3 Word, 4 Excel, 5 PowerPoint, 6 Publisher,
// 7 Outlook, 8 the PDF-creation application.
using HostAppKind = int;

// Results of DoStopUserApps.
enum StopResult : int {
  StopDone = 0,
  StopCancelledByUser = 1,
  StopFailed = 2,
  StopNoInterface = 4,
  StopTimedOut = 5,
};

// The user's answer to the force-close popup: 12 force the close, 2 cancel,
// anything else leaves the applications as they are.
using ForceClosePrompt = std::function<int()>;

// Starts the controller's detection of the applications that hold the
// product's files anew.
using AppDetectionRestart = std::function<void()>;

class RunningAppChecker {
 public:
  // A "quorvel.exe" of a folder "\Quorvel 20\" runs; its id into `processId`.
  static bool IsZentiAppRunning(DWORD* processId = nullptr);
  static bool IsHostAppRunning(HostAppKind kind);
  // Terminates the kind's processes; true when that pass ran through.
  static bool KillApp(HostAppKind kind);
  // Asks the application to close carefully; after a time-out asks `prompt`;
  // then forces and kills what is left. True when the user cancelled.
  static bool StopUserApps(const ForceClosePrompt& prompt);
  static StopResult DoStopUserApps(bool carefully);
  static void KillZentiApp();
  // Stops the application and starts it again, unless the user cancelled.
  static void RestartZenti(const ForceClosePrompt& prompt);
  // Kills the application's background instances (launcher, tray, update
  // instances, hibernated ones); records in the options when a visible one is
  // left. Then restarts the detection, also when no application ran, so that
  // its answer no longer counts what was killed.
  static void StopBackgroundApps(Options::IOptions& options, const AppDetectionRestart& restartDetection);
  // The instance of that process stays in the background after its window closed.
  static bool IsAppHibernated(DWORD processId);
  // Has the application reload its plug-ins: through the installed copy in
  // an update or module run, else through its automation object. Never throws.
  static void RescanPlugins(Options::IOptions& options);
};

// Whether an `AppMdiData` archive marks its instance hibernated; false for a
// text that is no such archive.
bool IsHibernatedInstanceData(const std::wstring& xml);

}  // namespace TrelisInstaller
