// The parameters of the web download for the whole process: the current set
// (this executable's resource "DOWNLOAD"), the origin set (the download that
// first installed the product: stored signed in the registry, else the
// current set merged with what an earlier edition left), and what is built
// from them: module package URLs and links to the maker's web pages.
//
// The sets are loaded once, when the implementation is made, and never change
// afterwards: the references handed out stay valid and constant. Every
// operation holds the implementation's recursive mutex, loading included.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "config/ResourceReader.h"
#include "geoip/GeoIpDetector.h"
#include "tavr/ModulesConfiguration.h"
#include "webdownloader/LinkType.h"
#include "webdownloader/StoredParams.h"

namespace TrelisInstaller {

class WebDownloaderDataImpl {
 public:
  // Where the implementation takes what it does not keep itself.
  struct Sources {
    HMODULE module = nullptr;  // carries the current set (resource "DOWNLOAD" 10000)
    std::function<std::wstring()> configId;
    std::function<std::wstring()> installationId;
    std::function<std::shared_ptr<GeoIpDetector::LocationInfo>()> location;
    std::function<std::wstring()> language;  // the pages' language id

    // This process: its executable, its installer settings, the geo-IP record
    // and the translation layer's current language.
    static Sources OfProcess();
  };

  // Loads both sets (the geo-IP lookup may go to the network).
  explicit WebDownloaderDataImpl(Sources sources);

  // Stores the origin set as "Common data" when it was derived or changed in
  // this run (again on every call: the flag is never reset).
  void SaveOriginDownloaderParams();
  const DownloaderParams& OriginDownloadParams();
  const DownloaderParams& CurrentDownloadParams();
  // The newer earlier edition that left parameters, as read when the sets were loaded.
  PrevVersionDownloaderParams PreviousEdition();
  // The origin value, else the current one; empty when neither has one.
  std::wstring GetValueByParamName(const std::wstring& name);

  // The module's package URL, UTF-8: the download link, "/", "x64/module/"
  // (or "x86/module/" on 32-bit Windows) and the module's name. Throws
  // std::out_of_range for an id that is not one module.
  std::string GetModuleUrl(tavr::ModulesConfiguration id);
  // The page's address through the redirector; empty for a type without a
  // page, without a redirector link or with one that is not http or https.
  std::wstring GetLink(LinkType type);

  void SetAppVersion(const std::wstring& version);
  std::wstring GetAppVersion();

  // The "/extract_download_params" tool run: both sets and the installation id
  // as download-params.json beside the executable, opened by the desktop shell.
  void ExtractDownloadParams();

 private:
  void LoadDownloaderParams();
  DownloaderParams LoadOriginDownloaderParamsOrUseCurrent(const DownloaderParams& current);
  std::string SignedText(const DownloaderParams& params);
  // The settings' ids; empty when the settings cannot give one (logged).
  std::wstring ConfigId();
  std::wstring InstallationId();

  const Sources sources_;
  std::recursive_mutex mutex_;
  std::wstring appVersion_;
  DownloaderParams originParams_;
  DownloaderParams currentParams_;
  // Read once, with the origin set: a run never reads the earlier editions' keys again.
  EarlierEditionLinks earlierEditions_;
  bool originNeedsSaving_ = false;
};

// The process-wide facade over the one implementation, made on first use.
class WebDownloaderData {
 public:
  static WebDownloaderData& Instance();

  WebDownloaderDataImpl& Impl() { return *impl_; }

  void SetAppVersion(const std::wstring& version) { impl_->SetAppVersion(version); }
  // A copy: another thread may set the version meanwhile.
  std::wstring GetAppVersion() { return impl_->GetAppVersion(); }
  std::string GetModuleUrl(tavr::ModulesConfiguration id) { return impl_->GetModuleUrl(id); }
  void ExtractDownloadParams() { impl_->ExtractDownloadParams(); }

 private:
  WebDownloaderData();
  std::unique_ptr<WebDownloaderDataImpl> impl_;
};

}  // namespace TrelisInstaller
