#include "shell/ShutdownSteps.h"

#include <curl/curl.h>

#include "cache/PackageFinder.h"
#include "controller/ViewHolderImpl.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/PopupHost.h"
#include "telemetry/StatImpl.h"
#include "update/InstallationLock.h"

namespace TrelisInstaller {
namespace {

// The steps' records name the function that runs them as the guard does.
void Record(Log::Level::Enum level, const char* text) {
  if (Log::Statement statement{level, L"inst", __FILE__, __LINE__, "operator ()"}; statement)
    statement << text;
}

}  // namespace

void RunShutdownSteps(bool toolRun) {
  GetPackageFinder().WaitForProcessing();
  Record(Log::Level::Debug, "Shutdown GUI ...");
  SetPopupHost(nullptr);
  ViewHolderImpl::DestroyInstance();
  Record(Log::Level::Debug, "Shutdown Opts ...");
  if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
  // No package scan runs on past the run's work, nor starts after it.
  EndPackageFinder();
  // The run's work has ended: the next run takes the machine without taking this one for interrupted.
  ReleaseInstallationLock();
  Record(Log::Level::Debug, "Shutdown Stat ...");
  // A delivery left running past the release limit still uses the HTTP
  // library and the log: it ends before they go.
  const bool released = !StatImpl::Initialized().exchange(false) || StatImpl::Instance().Release();
  if (!released) StatImpl::Instance().JoinLeftWorker();
  Record(Log::Level::Debug, "Shutdown HTTP ...");
  curl_global_cleanup();
  Record(toolRun ? Log::Level::Debug : Log::Level::Info, "Finished Quorvel 20 installer");
}

}  // namespace TrelisInstaller
