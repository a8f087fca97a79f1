/*
 * Joins the updater to the running installer: each source method forwards to a process-wide
 * singleton or to the network layer and keeps no state of its own. UpdaterImpl::Instance is
 * defined here too, so the updater's own code needs no knowledge of these singletons. Errors
 * thrown by the calls pass through to the updater, which catches them.
 */
#include "update/ProcessUpdateSources.h"

#include "http/ClientImpl.h"
#include "options/OptionsImpl.h"
#include "requests/UpdateService.h"
#include "selfupdate/SelfUpdateChain.h"
#include "settings/InstallerSettingsImpl.h"
#include "update/UpdaterImpl.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

std::wstring ProcessUpdateSources::GetDownloadParameter(const std::wstring& name) {
  return WebDownloaderData::Instance().Impl().GetValueByParamName(name);
}

std::wstring ProcessUpdateSources::GetConfigId() {
  return InstallerSettingsImpl::Instance().GetConfigId();
}

std::shared_ptr<http::Settings> ProcessUpdateSources::CreateHttpSettings() {
  return Options::OptionsImpl::Instance().CreateHttpSettings();
}

nlohmann::ordered_json ProcessUpdateSources::CheckForUpdates(const std::shared_ptr<http::Settings>& settings,
                                                             const std::string& configId,
                                                             const std::string& downloadLink,
                                                             const std::string& params,
                                                             std::string& replyUrl) {
  return Request_CheckForUpdates(configId, downloadLink, params, settings, std::nullopt, &replyUrl);
}

void ProcessUpdateSources::TestConnection(const std::shared_ptr<http::Settings>& settings,
                                          const std::string& url) {
  http::ClientImpl(settings).TestConnection(url);
}

UpdaterImpl& UpdaterImpl::Instance() {
  // Built by the first call and shared by later ones; C++ makes this initialization happen once
  // even when threads arrive together. The updater shares ownership of both objects.
  static UpdaterImpl updater(std::make_shared<ProcessUpdateSources>(), std::make_shared<SelfUpdateChain>());
  return updater;
}

}  // namespace TrelisInstaller
