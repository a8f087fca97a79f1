// Starts as the installer does and runs the install presenter with a view
// and a main window that record what they are told; prints the outcome as
// one JSON document. Run as the installed copy with "/RegServer" or
// "/UnregServer" it ends with 0.
//
//   /probe-run=download-install   DownloadInstall, until the completion checker ends (default)
//   /probe-run=viewless           each module of the set downloaded and installed on this thread
//   /probe-modules=N              the run's module set (default 7)
//   /probe-stop-mode=N            StopAll at the first progress record of mode N ("stopped")
//   /probe-retry                  then a retry, until its completion checker ends
//   /probe-addlocal=LIST          the main module's ADDLOCAL
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <boost/make_shared.hpp>

#include <winsim/text.h>

#include "RecordingViews.h"
#include "commandline/CommandLine.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "install/InstallPresenter.h"
#include "integration/FeatureMaker.h"
#include "integration/ScheduledTask.h"
#include "log/Log.h"
#include "log/LogStartup.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "registry/RegistryWrapper.h"
#include "settings/IInstallerSettings.h"
#include "version/InstallationRegistryKey.h"

using namespace TrelisInstaller;

namespace {

nlohmann::json Outcome(const InstallPresenter& presenter, RecordingFrame& frame,
                       const nlohmann::json& results) {
  auto& options = Options::OptionsImpl::Instance();
  nlohmann::json out;
  out["results"] = results;
  out["failed"] = presenter.GetFailedModules();
  out["active"] = presenter.GetActiveModules();
  out["mainInstalled"] = presenter.IsMainInstalled();
  out["balloons"] = frame.Balloons();
  for (const auto& [id, info] : GetModulesInfo()) {
    const std::string name = winsim::ToUtf8(info.name);
    out["texts"][name] = winsim::ToUtf8(options.GetProperty(info.name));
    out["installed"][name] =
        IsUpgradeCodeInstalled(info.x64UpgradeCode) || IsUpgradeCodeInstalled(info.x86UpgradeCode);
    std::wstring recorded;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), info.name, recorded);
    out["recorded"][name] = winsim::ToUtf8(recorded);
  }
  out["entry"] = RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetUninstallKeyPath(), L"UninstallString");
  out["task"] = HasTask();
  return out;
}

}  // namespace

int main() {
  const CommandLine& commandLine = CommandLine::Instance();
  if (commandLine.HasParam(L"/RegServer") || commandLine.HasParam(L"/UnregServer")) return 0;
  Log::StartLogging(GetLogDir());
  auto& options = Options::OptionsImpl::Instance();
  if (commandLine.HasParam(L"/probe-modules"))
    options.SetModules(
        static_cast<tavr::ModulesConfiguration>(std::stoul(commandLine.GetParam(L"/probe-modules"))));
  else
    options.SetModules(static_cast<tavr::ModulesConfiguration>(7));
  if (commandLine.HasParam(L"/probe-addlocal")) {
    ModulePropertyMaps properties = options.GetModulesMsiProperties();
    properties[L"main"][L"ADDLOCAL"] = commandLine.GetParam(L"/probe-addlocal");
    options.SetModulesMsiProperties(properties);
  }

  const auto frame = boost::make_shared<RecordingFrame>();
  RecordingView view;
  nlohmann::json results = nlohmann::json::object();
  nlohmann::json out;
  {
    InstallPresenterHost host;
    host.getMainFrame = [frame] { return frame; };
    InstallPresenter presenter(host);
    const bool viewless = commandLine.GetParam(L"/probe-run") == L"viewless";
    if (!viewless) presenter.SetView(&view);
    // The page's stop comes on the window's thread, not on the worker that reports.
    std::thread stop;
    std::mutex stopLock;
    bool stopRequested = false;
    if (commandLine.HasParam(L"/probe-stop-mode")) {
      const int stopMode = std::stoi(commandLine.GetParam(L"/probe-stop-mode"));
      view.onMode = [&, stopMode](int mode) {
        std::lock_guard lock(stopLock);
        if (mode != stopMode || stopRequested) return;
        stopRequested = true;
        stop = std::thread([&presenter] { presenter.StopAll(); });
      };
    }
    presenter.InitModuleWorkers();
    if (viewless) {
      for (const auto& [id, info] : GetModulesInfo())
        if (options.GetModules() & id)
          results[winsim::ToUtf8(info.name)] =
              static_cast<int>(presenter.DownloadModuleByIdAndInstall(id, false));
    } else {
      presenter.DownloadInstall();
      presenter.WaitForChecker();
    }
    if (stop.joinable()) stop.join();
    if (commandLine.HasParam(L"/probe-retry")) {
      presenter.RetryDownloadInstall();
      presenter.WaitForChecker();
    }
    out = Outcome(presenter, *frame, results);
    out["stopped"] = stopRequested;
  }
  std::cout << out.dump() << std::endl;
  options.Cleanup();
  Log::GetLogger().reset();
  return 0;
}
