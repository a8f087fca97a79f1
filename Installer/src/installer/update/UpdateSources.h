// What the update check takes from the rest of the installer: the download
// parameters of the run, the configuration id, the run's HTTP settings, the
// update-service request and the connection test. Their implementations throw
// the network layer's errors (rest_error kinds, or any std::exception).
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "http/Settings.h"

namespace TrelisInstaller {

class IUpdateSources {
 public:
  // A download parameter ("download_link", "params"); empty when absent.
  virtual std::wstring GetDownloadParameter(const std::wstring& name) = 0;
  virtual std::wstring GetConfigId() = 0;
  virtual std::shared_ptr<http::Settings> CreateHttpSettings() = 0;
  // The update service's reply for this installer (texts in UTF-8); `replyUrl` receives the URL the
  // reply came from, after redirects. An empty link asks with the build's module server root.
  virtual nlohmann::ordered_json CheckForUpdates(const std::shared_ptr<http::Settings>& settings,
                                                 const std::string& configId, const std::string& downloadLink,
                                                 const std::string& params, std::string& replyUrl) = 0;
  // Connects to the URL without sending a request.
  virtual void TestConnection(const std::shared_ptr<http::Settings>& settings, const std::string& url) = 0;

 protected:
  ~IUpdateSources() = default;
};

}  // namespace TrelisInstaller
