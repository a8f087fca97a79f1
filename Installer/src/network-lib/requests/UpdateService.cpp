#include "requests/UpdateService.h"

#include "ServiceValues.h"
#include "config/JsonText.h"
#include "http/ClientImpl.h"
#include "http/Errors.h"
#include "log/Log.h"
#include "requests/DevMode.h"
#include "version/FileVersion.h"

std::string GetUpdateServiceUrl(const std::optional<bool>& devMode) {
  return std::string(UseStageServices(devMode) ? service_values::kStageServiceRoot
                                               : service_values::kServiceRoot) +
         "/api/v1/products/info";
}

nlohmann::ordered_json Request_CheckForUpdates(const std::string& configId, const std::string& downloadLink,
                                               const std::string& downloadParams,
                                               const std::shared_ptr<http::Settings>& settings,
                                               const std::optional<bool>& devMode, std::string* replyUrl) {
  http::Request request;
  request.method = "POST";
  request.url = GetUpdateServiceUrl(devMode);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  nlohmann::ordered_json document;
  document["productId"] = service_values::kProductId;
  document["version"] = Config::FileVersion::InstallerVersion().ToString();
  document["downloadUrl"] = downloadLink.empty() ? service_values::kModuleServerRoot : downloadLink;
  if (!configId.empty()) document["configId"] = configId;
  if (!downloadParams.empty()) document["dwldParams"] = downloadParams;
  request.body = document.dump();
  LOG_NETW(Debug) << "GetUpdates request " << Log::Excerpt(request.url) << " " << Log::Excerpt(request.body);

  const http::Response response = std::make_shared<http::ClientImpl>(settings)->Request(request);
  if (response.status > 399) throw http::server_error(response.status, Log::Excerpt(response.body), "");
  if (replyUrl) *replyUrl = response.url;
  auto reply = TrelisInstaller::ParseOrderedJson(response.body);
  LOG_NETW(Debug) << "GetUpdates response" << Log::Excerpt(response.body);
  return reply;
}
