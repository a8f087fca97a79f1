// The modify run's fetch of one module package: the package of the data
// folder or the server's (downloaded under a working name), checked (signed,
// the module's own, the version its name gives), recorded in the
// installation record.
#include <optional>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/thread/exceptions.hpp>

#include <winsim/files.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "cache/PackageFinder.h"
#include "config/ModulesInfo.h"
#include "downloader/Downloader.h"
#include "folders/ProductFolders.h"
#include "install/PackageCheck.h"
#include "install/PackageFetch.h"
#include "log/Log.h"
#include "maintenance/ModifyProgressPresenter.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/ErrorMessages.h"
#include "registry/RegistryWrapper.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

namespace {

// The server's file in `folder`: a plain package name, else a failure.
std::wstring ServerFile(Downloader& downloader, const std::wstring& folder) {
  const std::wstring path = downloader.GetFileName(folder);
  const std::wstring name = path.size() > folder.size() + 1 ? path.substr(folder.size() + 1) : L"";
  if (path.compare(0, folder.size(), folder) != 0 || name.size() <= 4 || !boost::iends_with(name, L".msi") ||
      name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos || name.find(L"..") != std::wstring::npos)
    throw std::runtime_error("The server names no package: " + winsim::ToUtf8(name));
  return path;
}

// A package that fails its checks.
struct package_refused : std::runtime_error {
  explicit package_refused(const PackageFault& fault) : std::runtime_error(fault.text), fault(fault) {}
  PackageFault fault;
};

// The version a package's name gives.
Config::FileVersion NamedVersion(const std::wstring& named) {
  Config::FileVersion version;
  ExtractVersion(named, version);
  return version;
}

// The checks of the module's package `file` of `folder`, held open under `held`, as of the version `named`
// gives: what they read of the package's tables, or the refusal thrown.
PackageTables CheckNamedPackage(const FSUtilBase::FolderHandle& folder, const std::wstring& file,
                                const std::wstring& named, tavr::ModulesConfiguration module, HANDLE held,
                                PackageScope scope) {
  PackageTables tables;
  if (const auto fault = CheckModulePackage(folder, file, held, module, NamedVersion(named), &tables, scope))
    throw package_refused(*fault);
  return tables;
}

}  // namespace

InstallerExitCode ModifyProgressPresenter::Download(tavr::ModulesConfiguration module,
                                                    std::optional<HeldPackage>& package,
                                                    const std::wstring& statusText) {
  const std::wstring& name = GetModulesInfo().at(module).name;
  auto& options = Options::OptionsImpl::Instance();
  std::wstring path, errorText;
  int errorCode = 0;
  InstallerExitCode result = InstallerExitCode::ModuleBadSign;
  std::shared_ptr<Downloader> downloader;
  const std::uint64_t start = GetTickCount64();

  // The server's package, unless the one in place passes its checks; a
  // fetched one is checked whole under its working name before it takes its
  // name. Either way the answer has passed its checks and is held.
  const auto fetch = [&] {
    const std::wstring file = ServerFile(*downloader, GetCommonFilesDir());
    package = HoldCachedModulePackage(file, module, NamedVersion(file));
    if (package) return file;
    if (!statusText.empty()) ShowStatus(statusText);
    package.emplace(FetchPackage(
        *downloader, file,
        [&](const FSUtilBase::FolderHandle& folder, const std::wstring& working, HANDLE held,
            PackageScope scope) { return CheckNamedPackage(folder, working, file, module, held, scope); }));
    fetched_.emplace(name, file);
    return file;
  };
  fetched_.reset();
  package.reset();
  try {
    downloader = NewDownloader(WebDownloaderData::Instance().GetModuleUrl(module));
    const std::wstring cached = Options::GetCachedModuleMsiPath(module);
    if (InstallerSettingsImpl::Instance().GetMsiSourcePriority() == MsiSourcePriority::FileSystem) {
      path = GetPackageFinder().GetModulePackagePath(name);
      if (!path.empty()) {
        const Config::FileVersion appVersion(options.GetAppVersionText());
        try {
          const std::wstring server = ServerFile(*downloader, GetCommonFilesDir());
          Config::FileVersion serverVersion, localVersion;
          ExtractVersion(server, serverVersion);
          ExtractVersion(path, localVersion);
          const bool newer =
              localVersion < serverVersion &&
              (options.GetExtraMode() == Options::ExtraMode_t::Update || !options.IsMainModuleUpToDate());
          if (newer || serverVersion == appVersion) path = fetch();
        } catch (const http::cancel_error&) {
          throw;
        } catch (const http::rest_error& e) {
          errorText = winsim::FromUtf8(e.what());
          errorCode = e.code;
          LOG_INST(Error) << L"Download " << name << L" failed: " << errorText;
        } catch (const std::exception& e) {
          errorText = winsim::FromUtf8(e.what());
          errorCode = 100;
          LOG_INST(Error) << L"Download " << name << L" failed: " << errorText;
        }
      }
    }
    if (path.empty()) {
      try {
        path = fetch();
      } catch (const http::cancel_error&) {
        throw;
      } catch (const http::rest_error& e) {
        errorText = winsim::FromUtf8(e.what());
        errorCode = e.code;
        LOG_INST(Error) << L"Download " << name << L" failed: " << errorText;
        if (cached.empty()) throw;
        path = cached;
      }
    }
    LOG_INST(Debug) << L"CheckSignature " << FileNameOf(path);
    // A package that fails its checks is never used again: it goes, and the server's is fetched.
    if (!package) package = HoldCachedModulePackage(path, module, NamedVersion(path));
    if (!package) path = fetch();
    result = InstallerExitCode::Success;
  } catch (const package_refused& e) {
    LOG_INST(Error) << L"Downloading module " << name << L" failed: " << e.what();
    errorText = winsim::FromUtf8(e.what());
    errorCode = e.fault.code;
    result = e.fault.result;
  } catch (const http::cancel_error& e) {
    LOG_INST(Warning) << L"Downloading module " << name << L" failed: " << e.what();
    errorText = winsim::FromUtf8(e.what());
    errorCode = e.code;
    result = InstallerExitCode::Cancel;
  } catch (const http::rest_error& e) {
    const std::wstring message = NetworkErrorMessage(e, path);
    LOG_INST(Error) << L"Downloading module " << name << L" failed: " << e.what();
    LOG_INST(Error) << message;
    options.SetProperty(name, message);
    errorText = winsim::FromUtf8(e.what());
    errorCode = e.code;
    result = InstallerExitCode::DownloadModuleFail;
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"Downloading module " << name << L" failed: " << e.what();
    errorText = winsim::FromUtf8(e.what());
    errorCode = 100;
    options.SetProperty(name, errorText);
    result = InstallerExitCode::DownloadModuleFail;
  } catch (const boost::thread_interrupted&) {
    throw;
  } catch (...) {
    LOG_INST(Error) << L"Downloading module " << name << L" failed: Unknown error!";
    errorText = L"Unknown error!";
    errorCode = 101;
    options.SetProperty(name, errorText);
    result = InstallerExitCode::DownloadModuleFail;
  }

  const bool ok = IsSuccessExitCode(result);
  if ((GetTickCount64() - start) / 1000 != 0 || !ok)
    StatImpl::Instance().AppendDowloadModule(ok, name, path, errorText, errorCode, downloader,
                                             ok ? std::optional(package->tables().version) : std::nullopt);
  if (ok) {
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), name, path);
  } else {
    StatImpl::Instance().SetInstallerError(
        result == InstallerExitCode::Cancel ? L"Download modules cancelled." : L"Download modules error.",
        static_cast<int>(result));
  }
  return result;
}

}  // namespace TrelisInstaller
