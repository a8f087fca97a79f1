// The packages of the auto-update: the cached ones of the target version,
// and one module's package from the download server, named ".msi" by it,
// downloaded under a working name and checked before it takes its name and
// is recorded; a package that fails its check is deleted.
#include <optional>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "autoupdate/AutoUpdater.h"
#include "cache/PackageFinder.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "http/Errors.h"
#include "install/PackageCheck.h"
#include "install/PackageFetch.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/ErrorMessages.h"
#include "pages/IMainFarme.h"
#include "registry/RegistryWrapper.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

namespace {

// A downloaded package that failed its check.
struct package_error : std::runtime_error {
  // The fault's text becomes what(), and the fault itself travels along because the handler in
  // DownloadModuleById needs its code for the message and statistics and its result as the exit
  // code.
  explicit package_error(const PackageFault& fault) : std::runtime_error(fault.text), fault(fault) {}
  PackageFault fault;
};

}  // namespace

// Fills the package table from the cache before anything is downloaded. Both tables are emptied
// first, so a second run on the same object cannot install or forget a package left from the run
// before.
void AutoUpdater::CollectCachedPackages(tavr::ModulesConfiguration modules) {
  IPackageFinder& finder = GetPackageFinder();
  finder.Reset();
  m_ModulePackages.clear();
  m_FetchedPackages.clear();
  // The cache counts only when its highest version equals the offered one. With 8.2.1 offered, a
  // cache whose highest is 8.2.0 or 8.3.0 leaves the table empty.
  if (!(Config::FileVersion(finder.GetMaxVersion()) == m_ProspectiveAppVersion)) return;
  for (const tavr::ModulesConfiguration module : {tavr::Main, tavr::Edit, tavr::OCR}) {
    // The set is a bit mask: for Main and OCR together, the Edit turn gives None and is skipped.
    if ((modules & module) == tavr::None) continue;
    const std::wstring path = finder.GetModulePackagePath(GetModulesInfo().at(module).name);
    if (path.empty()) continue;
    // A cached file that cannot be held as the module's package of this version adds no entry,
    // which leaves the module to be downloaded.
    if (auto held = HoldCachedModulePackage(path, module, m_ProspectiveAppVersion))
      m_ModulePackages.insert_or_assign(module, std::move(*held));
  }
}

// Asks the server for the file name first, compares the version in that name with the offered one,
// and only then uses a file already there or downloads. Each failure is turned into an exit code
// here, with a text for the module stored in the options in most cases, so that the caller decides
// by the code alone.
InstallerExitCode AutoUpdater::DownloadModuleById(tavr::ModulesConfiguration module, int action) {
  const std::wstring& name = GetModulesInfo().at(module).name;
  LOG_INST(Info) << L"Downloading module \"" << name << L"\"";
  try {
    // An interruption already requested for the worker surfaces here, before a downloader exists.
    // It ends as a plain download failure, with no statistics entry.
    boost::this_thread::interruption_point();
  } catch (const boost::thread_interrupted&) {
    return InstallerExitCode::DownloadModuleFail;
  }
  // A stop that came between two modules is seen here, before any request is made. It returns the
  // failure code, not Cancel, which is kept for a download cancelled under way.
  if (m_Stop) return InstallerExitCode::DownloadModuleFail;

  auto& options = Options::OptionsImpl::Instance();
  InstallerExitCode result = InstallerExitCode::Success;
  // Declared outside the try block because the handlers report both. The path is still empty and
  // the downloader null when the failure came before they were set.
  std::wstring packagePath;
  std::shared_ptr<Downloader> downloader;
  try {
    const std::string url = WebDownloaderData::Instance().GetModuleUrl(module);
    downloader = std::make_shared<Downloader>(url, DownloadProgress(action), options.CreateHttpSettings());
    if (!m_Host.isUiUp()) downloader->SetUnattended();
    // Published before the first request so that a stop or a pause from another thread can reach
    // it. The member is only a weak pointer, so the local one keeps the downloader alive.
    SetDownloader(downloader);
    LOG_INST(Debug) << "Query module name from url " << Log::Excerpt(url);
    packagePath = downloader->GetFileName(GetCommonFilesDir());
    // The file name was chosen by the server, so it is checked before a version is read from it
    // and before it is used as a path.
    CheckServerName(packagePath);
    const std::wstring fileName = winsim::winpath::FileName(packagePath);
    LOG_INST(Debug) << L"Module name is \"" << fileName << L"\"";
    Config::FileVersion version;
    ExtractVersion(packagePath, version);
    // Searching backwards from position 0 matches at the start only: 0.9.1 switches the log to
    // debug level, 10.0.1 does not.
    if (version.ToString().rfind("0.", 0) == 0)
      if (const auto& logger = Log::GetLogger()) logger->SetDebugLevel();
    LOG_INST(Debug) << L"Module " << fileName << L" version is " << version.ToWString();

    if (!(version == m_ProspectiveAppVersion)) {
      LOG_INST(Error) << L"Downloading module \"" << name << L"\" failed: incorrect versions "
                      << version.ToWString() << L" VS " << m_ProspectiveAppVersion.ToWString();
      // Nothing is thrown here, so no handler stores a text; the block after the handlers does it
      // for this result.
      result = InstallerExitCode::ModuleVersionNotMatch;
    } else {
      // A file of this name that is already on disk and passes the check saves the download.
      std::optional<HeldPackage> package =
          HoldCachedModulePackage(packagePath, module, m_ProspectiveAppVersion);
      if (package) {
        LOG_INST(Warning) << L"Downloading module \"" << name << L"\" not required";
      } else {
        package.emplace(FetchPackage(*downloader, packagePath,
                                     [&](const FSUtilBase::FolderHandle& folder, const std::wstring& working,
                                         HANDLE held, PackageScope scope) {
                                       // Runs on the file while it still has its working name.
                                       // Throwing takes the fault out of FetchPackage to the
                                       // handler below; the tables returned on success stay with
                                       // the held package.
                                       PackageTables tables;
                                       if (const auto fault =
                                               CheckModulePackage(folder, working, held, module,
                                                                  m_ProspectiveAppVersion, &tables, scope))
                                         throw package_error(*fault);
                                       return tables;
                                     }));
        StatImpl::Instance().AppendDowloadModule(true, name, packagePath, L"", 0, downloader,
                                                 package->tables().version);
        // Only a package downloaded by this run is noted, so InstallFetched never forgets one that
        // was there before.
        m_FetchedPackages.insert_or_assign(module, FetchedPackage(name, packagePath));
      }
      // The hold moves into the table, where it lasts until the install; the local package must
      // not be used after this.
      m_ModulePackages.insert_or_assign(module, std::move(*package));
      RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), name, packagePath);
    }
  } catch (const boost::thread_interrupted&) {
    // boost::thread_interrupted does not derive from std::exception, so without its own handler it
    // would leave the method.
    return InstallerExitCode::DownloadModuleFail;
  } catch (const package_error& e) {
    LOG_INST(Error) << L"Downloading module \"" << name << L"\" failed: " << e.what();
    const std::wstring text = winsim::FromUtf8(e.what());
    // The message for the fault's code is preferred; when there is none, the fault's own text is
    // stored for the module.
    const std::wstring message = GetErrorMessage(static_cast<std::uint64_t>(e.fault.code));
    options.SetProperty(name, message.empty() ? text : message);
    StatImpl::Instance().AppendDowloadModule(false, name, packagePath, text, e.fault.code, downloader);
    result = e.fault.result;
  } catch (const http::cancel_error& e) {
    // A cancelled download is logged as a warning and stores no error text for the module.
    LOG_INST(Warning) << L"Downloading module " << name << L" canceled.";
    StatImpl::Instance().AppendDowloadModule(false, name, packagePath, winsim::FromUtf8(e.what()), e.code,
                                             downloader);
    result = InstallerExitCode::Cancel;
  } catch (const http::rest_error& e) {
    LOG_INST(Error) << L"Downloading module \"" << name << L"\" failed: " << e.what();
    // Two texts are kept apart: the network message goes to the module's property, the exception's
    // own text to the statistics.
    const std::wstring message = NetworkErrorMessage(e, packagePath);
    LOG_INST(Error) << message;
    options.SetProperty(name, message);
    StatImpl::Instance().AppendDowloadModule(false, name, packagePath, winsim::FromUtf8(e.what()), e.code,
                                             downloader);
    result = InstallerExitCode::DownloadModuleFail;
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"Downloading module \"" << name << L"\" failed: " << e.what();
    const std::wstring text = winsim::FromUtf8(e.what());
    options.SetProperty(name, text);
    // Such an exception brings no code of its own, so the statistics get the fixed 100.
    StatImpl::Instance().AppendDowloadModule(false, name, packagePath, text, 100, downloader);
    result = InstallerExitCode::DownloadModuleFail;
  }

  if (!IsSuccessExitCode(result)) {
    LOG_INST(Warning) << L"Downloading " << name << L" failed, code: " << static_cast<int>(result);
    // A text stored by the package fault handler is more exact and is kept; the general one fills
    // in only when the property is empty.
    if (result == InstallerExitCode::ModuleVersionNotMatch && options.GetProperty(name).empty())
      options.SetProperty(name, __getttext_translate(L"Version doesn't match"));
    return result;
  }
  LOG_INST(Info) << L"Downloading " << name << L" complete.";
  if (module == tavr::Main) {
    ModeLabelInfo preparing;
    preparing.type = kPreparingMain;
    preparing.downloadPercent = 100;
    preparing.moduleName = name;
    ShowActionProgress(m_Host, preparing);
  }
  return InstallerExitCode::Success;
}

// Finds the module by its name and shows its label at 100 percent. A name that belongs to none of
// the three changes nothing, and without a main frame only the log line remains.
void AutoUpdater::SetInstalledState(const std::wstring& name) {
  LOG_INST(Debug) << L"installed: " << name;
  const std::pair<tavr::ModulesConfiguration, int> actions[] = {
      {tavr::Main, 7}, {tavr::Edit, 8}, {tavr::OCR, 9}};
  for (const auto& [module, action] : actions) {
    if (GetModulesInfo().at(module).name != name) continue;
    if (const auto frame = m_Host.getMainFrame()) {
      ModeLabelInfo installed;
      installed.type = action;
      installed.installPercent = 100;
      installed.moduleName = __getttext_translate(L"Installed");
      frame->SetCurrentModeLabel(installed);
    }
    return;
  }
}

}  // namespace TrelisInstaller
