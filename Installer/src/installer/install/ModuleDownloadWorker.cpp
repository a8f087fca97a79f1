// One module's download worker: the package from the cache or the server,
// downloaded under a working name, verified (signature, the module's own,
// version of the very file) and only then given the package's name,
// recorded and handed to the install step; a package it fetched goes again
// when the install refuses it.
#include <functional>
#include <memory>
#include <optional>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>

#include "cache/CachedPackageCheck.h"
#include "cache/HeldPackage.h"
#include "cache/PackageFinder.h"
#include "config/ModulesInfo.h"
#include "downloader/Downloader.h"
#include "folders/ProductFolders.h"
#include "install/CountGuard.h"
#include "install/InstallPresenter.h"
#include "install/PackageCheck.h"
#include "install/PackageFetch.h"
#include "install/PackageRecord.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/ErrorMessages.h"
#include "pages/IMainFarme.h"
#include "registry/RegistryWrapper.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"
#include "update/SignatureCheck.h"
#include "version/InstallationRegistryKey.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

namespace {

// A package that fails its checks: the result and the code for analytics.
struct package_error : std::runtime_error {
  // Keeps the whole fault beside the what() text: the handler around FetchPackage takes the
  // statistics code and the exit code from it.
  explicit package_error(const PackageFault& fault) : std::runtime_error(fault.text), fault(fault) {}
  PackageFault fault;
};

// The install of `package`, held until it has returned; one this worker fetched goes again when the install
// refuses it.
InstallerExitCode InstallFetched(const std::function<InstallerExitCode()>& install, HeldPackage& package,
                                 const std::optional<FetchedPackage>& fetched) {
  // The hold has to outlast the install, and Release comes before Forget, so this worker no longer
  // holds the file when the fetched package is dropped.
  const InstallerExitCode result = install();
  package.Release();
  // A cancelled install says nothing against the package, so it stays. With a package taken from
  // the cache, fetched is empty and nothing is forgotten.
  if (fetched && !IsSuccessExitCode(result) && result != InstallerExitCode::Cancel) fetched->Forget();
  return result;
}

}  // namespace

// Marks the module failed in three places: its bit in m_FailedModules, a property under its name
// with the text for the user, and a statistics row with the raw error. HasFailed reads the first
// two. The active bit is left alone, so callers go on to DownloadFailureTail, which clears it.
void InstallPresenter::RecordDownloadFailure(tavr::ModulesConfiguration module,
                                             const std::wstring& packagePath, const std::wstring& userText,
                                             const std::wstring& error, int code,
                                             const std::shared_ptr<Downloader>& downloader) {
  const std::wstring& name = GetModulesInfo().at(module).name;
  if (module == tavr::Main) m_MainInstalled = false;
  m_FailedModules.fetch_or(module);
  Options::OptionsImpl::Instance().SetProperty(name, userText);
  StatImpl::Instance().AppendDowloadModule(false, name, packagePath, error, code, downloader);
}

// Common ending of the failing paths. It hands the result back unchanged, so a caller can record,
// clean up and return in one statement. Cancels and version mismatches found from file names come
// here without RecordDownloadFailure.
InstallerExitCode InstallPresenter::DownloadFailureTail(tavr::ModulesConfiguration module,
                                                        InstallerExitCode result) {
  const std::wstring& name = GetModulesInfo().at(module).name;
  auto& options = Options::OptionsImpl::Instance();
  LOG_INST(Warning) << L"Downloading " << name << L" failed, code: " << static_cast<int>(result);
  RecordFailedResult(result);
  // In extra mode Install only the main module's failure becomes the installer's error; a failing
  // Edit or OCR sets none. In the other modes a failure of whichever module does.
  if (!IsSuccessExitCode(result) &&
      (options.GetExtraMode() != Options::ExtraMode_t::Install || module == tavr::Main))
    StatImpl::Instance().SetInstallerError(
        result == InstallerExitCode::Cancel ? L"Download modules cancelled." : L"Download modules error.",
        static_cast<int>(result));
  // The failure shows once all work has ended, on the completion checker's balloon.
  if (result == InstallerExitCode::ModuleVersionNotMatch && GetView()) {
    // A mismatch found before the download has not been through RecordDownloadFailure, so the text
    // for the user and the failed bit are set here.
    options.SetProperty(name, __getttext_translate(L"Version doesn't match"));
    m_FailedModules.fetch_or(module);
  }
  // Cleared last: StartModule refuses a module while its bit is set, and it removes the module's
  // property. With an earlier clear, a restarted module could get the failure text of the previous
  // attempt.
  m_ActiveModules.fetch_and(~static_cast<unsigned>(module));
  return result;
}

// Runs on the thread made by StartModule, which passes true for startInstallThread: the install
// then goes to a thread of its own, and Success only means that the hand-over worked. With false
// the install runs on the calling thread and its own result comes back.
InstallerExitCode InstallPresenter::DownloadModuleByIdAndInstall(tavr::ModulesConfiguration module,
                                                                 bool startInstallThread) {
  // An early exit leaves the module to be started again.
  const auto leave = [this, module](InstallerExitCode result) {
    m_ActiveModules.fetch_and(~static_cast<unsigned>(module));
    return result;
  };
  if (m_Cancel) return leave(InstallerExitCode::Cancel);
  // Keeps this worker in m_RunningWorkers until the method returns, whichever return is taken.
  CountGuard running(m_RunningWorkers);
  const std::wstring& name = GetModulesInfo().at(module).name;
  LOG_INST(Info) << L"Downloading module " << name;
  if (const auto frame = host_.getMainFrame(); frame && frame->IsClosing())
    return leave(InstallerExitCode::DownloadModuleFail);
  // An interruption requested before any work was done ends the call here. It needs its own
  // handler, since the large try block starts further down.
  try {
    boost::this_thread::interruption_point();
  } catch (const boost::thread_interrupted&) {
    LOG_INST(Warning) << "thread_interrupted";
    return leave(InstallerExitCode::DownloadModuleFail);
  }
  if (m_Cancel) return leave(InstallerExitCode::Cancel);

  auto& options = Options::OptionsImpl::Instance();
  // Declared outside the try block so that the handlers can report how far the choice of a package
  // got; it is still empty if no path was found.
  std::wstring packagePath;
  std::shared_ptr<Downloader> downloader;
  std::optional<FetchedPackage> fetched;
  // The package checked, held until its install has returned.
  std::shared_ptr<HeldPackage> package;
  std::string url;
  try {
    url = WebDownloaderData::Instance().GetModuleUrl(module);
    {
      // The lock covers the lookup only. The copied shared_ptr keeps the downloader alive even if
      // InitModuleWorkers replaces the map during a long download.
      std::lock_guard lock(threadsLock_);
      if (const auto it = m_Downloaders.find(module); it != m_Downloaders.end()) downloader = it->second;
    }
    if (!downloader) return DownloadFailureTail(module, InstallerExitCode::DownloadModuleFail);

    // The version the modules must agree on. An empty text means none is set yet: the package
    // chosen below then sets it, and workers that read it afterwards have to match it.
    const std::wstring appVersionText = options.GetAppVersionText();
    const Config::FileVersion appVersion(appVersionText);
    const std::wstring cached = Options::GetCachedModuleMsiPath(module);
    std::wstring serverPath;
    // Asks the server for the package's name and passes it through CheckServerName before
    // returning it. The path also stays in serverPath, which later shows whether the server was
    // asked in this call. Errors leave as exceptions, so each caller decides whether a cached
    // package can stand in.
    const auto queryServer = [&] {
      downloader->SetUrl(url);
      LOG_INST(Debug) << "Query module name from url " << Log::Excerpt(url);
      serverPath = downloader->GetFileName(GetCommonFilesDir());
      CheckServerName(serverPath);
      if (module == tavr::Main) options.KeepRemoteMainModuleInfo(downloader->GetContentInfo());
      LOG_INST(Debug) << L"Module name is \"" << FileNameOf(serverPath) << L"\"";
      return serverPath;
    };

    // A retry, or the file system as preferred source, looks for a local package first and then
    // compares it with the server's offer. Otherwise packagePath stays empty and the server is
    // asked directly further down.
    if (m_Retry ||
        InstallerSettingsImpl::Instance().GetMsiSourcePriority() == MsiSourcePriority::FileSystem) {
      packagePath = GetPackageFinder().GetModulePackagePath(name);
      if (!packagePath.empty()) {
        try {
          const std::wstring offered = queryServer();
          Config::FileVersion offeredVersion, cachedVersion;
          ExtractVersion(offered, offeredVersion);
          ExtractVersion(packagePath, cachedVersion);
          LOG_INST(Debug) << L"App Version is " << appVersionText << L" downloadVersion is "
                          << offeredVersion.ToWString() << L" currentVersion=" << cachedVersion.ToWString();
          // The signature of the package as it stands in the data folder, read through the file held.
          const auto signedInPlace = [&] {
            return CheckCachedPackage(packagePath, [&](const HeldPackage& held) {
                     return CheckSignature(held.handle(), packagePath, L"") ? PackageVerdict::Use
                                                                            : PackageVerdict::Skip;
                   }) == PackageVerdict::Use;
          };
          // With 5.2 in the cache and 5.3 offered, the offer wins. With 5.3 on both sides the
          // signature decides, and it is read only in that case. With 5.4 in the cache and 5.3
          // offered, the cached path stays.
          if (cachedVersion < offeredVersion || (cachedVersion == offeredVersion && !signedInPlace()))
            packagePath = offered;
        } catch (const http::cancel_error&) {
          // Passed on to the outer handler, so that a cancel ends the call and is not taken for a
          // server that gave no name.
          throw;
        } catch (const std::exception& e) {
          // Not fatal: packagePath still leads to the local package and the call goes on with it.
          // Only the failed query is logged and sent to the statistics.
          LOG_INST(Error) << L"Failed to determine file name for module " << name << L" from url "
                          << Log::Excerpt(url) << L": " << Log::Excerpt(e.what());
          StatImpl::Instance().AppendDowloadModule(false, name, serverPath, winsim::FromUtf8(e.what()), 100,
                                                   downloader);
        }
      }
    }
    if (packagePath.empty()) {
      try {
        packagePath = queryServer();
      } catch (const http::cancel_error&) {
        throw;
      } catch (const std::exception& e) {
        LOG_INST(Warning) << L"Failed to determine file name for module " << name << L" from url "
                          << Log::Excerpt(url) << L": " << Log::Excerpt(e.what());
        // The cached path stands in for a server that gave no name. Without one the error goes on
        // to the outer handlers, which record the failure.
        if (cached.empty()) throw;
        packagePath = cached;
      }
    }

    Config::FileVersion packageVersion;
    ExtractVersion(packagePath, packageVersion);
    if (packageVersion == Config::FileVersion())
      if (const auto& logger = Log::GetLogger()) logger->SetDebugLevel();
    LOG_INST(Debug) << L"Module " << name << L" version is " << packageVersion.ToWString();
    // The first package sets the version for the modules after it. If this one is 5.3, a later
    // module at 5.2 takes the branch below and ends with ModuleVersionNotMatch.
    if (appVersionText.empty()) {
      options.SetAppVersionText(packageVersion.ToWString());
      WebDownloaderData::Instance().SetAppVersion(packageVersion.ToWString());
      LOG_INST(Debug) << L"SetProspectiveAppVersion " << WebDownloaderData::Instance().GetAppVersion()
                      << L" Done!";
    } else if (!(packageVersion == appVersion)) {
      LOG_INST(Error) << L"Downloading module \"" << name << L"\" failed: incorrect versions "
                      << packageVersion.ToWString() << L" VS " << appVersion.ToWString();
      return DownloadFailureTail(module, InstallerExitCode::ModuleVersionNotMatch);
    }

    // Handed to FetchPackage. It turns a fault into package_error, so a refused package can be
    // told from a network error, and gives back the tables read during the check.
    const auto check = [&](const FSUtilBase::FolderHandle& folder, const std::wstring& file, HANDLE held,
                           PackageScope scope) {
      PackageTables tables;
      if (const auto fault = CheckModulePackage(folder, file, held, module, packageVersion, &tables, scope))
        throw package_error(*fault);
      return tables;
    };
    // An empty result means that no cached package can be used, and the download follows. The held
    // package moves into a shared_ptr because the install thread needs it after this method has
    // returned.
    if (auto held = HoldCachedModulePackage(packagePath, module, packageVersion))
      package = std::make_shared<HeldPackage>(std::move(*held));
    const bool reused = package != nullptr;
    if (reused) {
      LOG_INST(Warning) << L"Downloading module \"" << name << L"\" not required";
    }
    if (!reused) {
      // Only a name the server gave in this call is downloaded to.
      if (serverPath.empty() || FileNameOf(serverPath) != FileNameOf(packagePath)) {
        // The version was already chosen from the earlier path, so the newly offered name has to
        // carry the same one. For example, a cached 5.4 that could not be held, with the server
        // offering 5.3, ends here as a mismatch instead of installing another version.
        packagePath = queryServer();
        Config::FileVersion offered;
        ExtractVersion(packagePath, offered);
        if (!(offered == packageVersion)) {
          LOG_INST(Error) << L"Downloading module \"" << name << L"\" failed: incorrect versions "
                          << offered.ToWString() << L" VS " << packageVersion.ToWString();
          return DownloadFailureTail(module, InstallerExitCode::ModuleVersionNotMatch);
        }
      }
      // The inner handler takes package_error before the outer one for std::exception can, which
      // would reduce it to code 100 and DownloadModuleFail. Network errors and cancels pass
      // through to the handlers below.
      try {
        package = std::make_shared<HeldPackage>(FetchPackage(*downloader, packagePath, check));
      } catch (const package_error& e) {
        LOG_INST(Error) << L"Downloading module " << name << L" failed: " << Log::Excerpt(e.what());
        // The message for the fault's code is meant for the user; if there is none, the fault's
        // own text is shown.
        const std::wstring text = GetErrorMessage(static_cast<std::uint64_t>(e.fault.code));
        RecordDownloadFailure(module, packagePath, text.empty() ? winsim::FromUtf8(e.what()) : text,
                              winsim::FromUtf8(e.what()), e.fault.code, downloader);
        return DownloadFailureTail(module, e.fault.result);
      }
      // Set only once FetchPackage has returned, so that Forget can concern nothing but a package
      // this call downloaded.
      fetched.emplace(name, packagePath);
      StatImpl::Instance().AppendDowloadModule(true, name, packagePath, L"", 0, downloader,
                                               package->tables().version);
      StatImpl::Instance().OverrideAppVersion(packageVersion.ToWString());
    }
    // Reached by cached and fetched packages alike, and only after their checks, so a refused
    // package's path is not recorded.
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), name, packagePath);
  } catch (const http::cancel_error& e) {
    // A cancel sends a statistics row but sets neither the failed bit nor the property, so
    // HasFailed does not count it against the module.
    LOG_INST(Warning) << L"Downloading module " << name << L" canceled.";
    if (module == tavr::Main) m_MainInstalled = false;
    StatImpl::Instance().AppendDowloadModule(false, name, packagePath, winsim::FromUtf8(e.what()), e.code,
                                             downloader);
    return DownloadFailureTail(module, InstallerExitCode::Cancel);
  } catch (const http::rest_error& e) {
    const std::wstring message = NetworkErrorMessage(e, packagePath);
    LOG_INST(Error) << L"Downloading module " << name << L" failed: " << Log::Excerpt(e.what());
    LOG_INST(Error) << message;
    RecordDownloadFailure(module, packagePath, message, winsim::FromUtf8(e.what()), e.code, downloader);
    return DownloadFailureTail(module, InstallerExitCode::DownloadModuleFail);
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"Downloading module " << name << L" failed: " << Log::Excerpt(e.what());
    RecordDownloadFailure(module, packagePath, winsim::FromUtf8(e.what()), winsim::FromUtf8(e.what()), 100,
                          downloader);
    return DownloadFailureTail(module, InstallerExitCode::DownloadModuleFail);
  } catch (const boost::thread_interrupted&) {
    // thread_interrupted does not derive from std::exception; without this handler the catch-all
    // would record it as an unknown error with code 101. An interruption only frees the module to
    // be started again.
    LOG_INST(Warning) << "thread_interrupted";
    m_ActiveModules.fetch_and(~static_cast<unsigned>(module));
    return InstallerExitCode::DownloadModuleFail;
  } catch (...) {
    LOG_INST(Error) << L"Downloading module " << name << L" failed: Unknown error!";
    RecordDownloadFailure(module, packagePath, L"Unknown error!", L"Unknown error!", 101, downloader);
    return DownloadFailureTail(module, InstallerExitCode::DownloadModuleFail);
  }

  LOG_INST(Debug) << L"Downloading " << name << L" complete.";
  if (module == tavr::Main)
    if (const auto frame = host_.getMainFrame()) {
      ModeLabelInfo label;
      label.type = PreparingMain;
      label.downloadPercent = 100;
      label.moduleName = name;
      frame->SetCurrentModeLabel(label);
    }
  // From here on the active bit is left to InstallModule, which clears it when it ends, on this
  // thread or on the install thread.
  if (!startInstallThread) {
    // An unset installTurn_ means that nothing has to be asked. If it refuses, the package is
    // released and then forgotten, in the same order as in InstallFetched.
    if (installTurn_ && !installTurn_()) {
      LOG_INST(Info) << L"Module " << name << L" is not installed: a module before it failed";
      package->Release();
      if (fetched) fetched->Forget();
      return leave(InstallerExitCode::Cancel);
    }
    return InstallFetched([this, module, &package] { return InstallModule(module, *package); }, *package,
                          fetched);
  }

  LOG_INST(Info) << L"Downloading is finished. Preparing for installation: " << name;
  try {
    // One hand-over at a time between overlapping sequences.
    std::lock_guard handOver(installHandOverLock_);
    // The previous install is waited for, so module installs run one after another. The lock is
    // held until SetThread has stored the new thread; without it two workers could join the same
    // predecessor and then install at the same time.
    const ThreadPtr previous = GetThread(m_InstallThrd);
    if (previous && previous->joinable()) {
      LOG_INST(Debug) << L"Wait for prev m_InstallThrd id:" << previous->get_id();
      Join(previous);
    }
    LOG_INST(Debug) << L"Starting thread to install " << name;
    // Counted from here, so that the checker never sees a gap between the download and its install.
    ++m_RunningWorkers;
    // The thread gets its own copies of package and fetched, so the hold on the file lasts after
    // this method has returned.
    ThreadPtr install = Start([this, module, package, fetched] {
      // The count was already raised before the thread started; with false the guard does not add
      // to it again and only takes it back at the end.
      const CountGuard counted(m_RunningWorkers, false);
      InstallFetched([this, module, &package] { return InstallModule(module, *package); }, *package, fetched);
    });
    // With no running thread there is no guard to take the count back, so it is done here.
    if (!install->joinable()) --m_RunningWorkers;
    LOG_INST(Debug) << L"Started thread to install " << name << L" thread-id:" << install->get_id();
    SetThread(m_InstallThrd, std::move(install));
  } catch (const boost::thread_interrupted&) {
    LOG_INST(Warning) << "thread_interrupted";
    m_ActiveModules.fetch_and(~static_cast<unsigned>(module));
    return InstallerExitCode::DownloadModuleFail;
  }
  return InstallerExitCode::Success;
}

}  // namespace TrelisInstaller
