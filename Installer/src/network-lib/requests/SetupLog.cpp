#include "requests/SetupLog.h"

#include <cstdint>

#include "ServiceValues.h"
#include "http/ClientImpl.h"
#include "http/Errors.h"
#include "log/Log.h"
#include "requests/DevMode.h"

std::string GetSetupLogUrl(const std::optional<bool>& devMode) {
  return std::string(UseStageServices(devMode) ? service_values::kStageServiceRoot
                                               : service_values::kServiceRoot) +
         "/api/v1/setup/log";
}

std::string GetSetupLogToken(const std::optional<bool>& devMode) {
  return UseStageServices(devMode) ? service_values::kSetupLogStageToken : service_values::kSetupLogToken;
}

namespace {

// Ends the post, while it connects, sends or waits for the reply, once its settings are given up.
int StopWhenAbandoned(void* settings, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  return static_cast<const http::Settings*>(settings)->Abandoned() ? 1 : 0;
}

}  // namespace

bool Request_SetupLog(const std::string& json, const std::shared_ptr<http::Settings>& settings,
                      const std::optional<bool>& devMode) {
  // One reading of the mode, so URL and token belong to the same service.
  const bool stage = UseStageServices(devMode);
  http::Request request;
  request.method = "POST";
  request.url = GetSetupLogUrl(stage);
  request.headers = {
      {"Content-Type", "application/json"}, {"accept", "*/*"}, {"Authorization", GetSetupLogToken(stage)}};
  request.body = json;
  const http::Response response = std::make_shared<http::ClientImpl>(settings)->Request(
      request, nullptr, nullptr, -1, nullptr, nullptr, settings ? StopWhenAbandoned : nullptr,
      settings.get());
  if (response.status > 399) throw http::server_error(response.status, Log::Excerpt(response.body), "");
  return response.status == 200;
}
