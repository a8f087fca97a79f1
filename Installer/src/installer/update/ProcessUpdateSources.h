// The update check's sources in a run of the installer: the process's download
// parameters, its configuration, its run options' HTTP settings and the
// network layer's update-service request and connection test.
#pragma once

#include "update/UpdateSources.h"

namespace TrelisInstaller {

class ProcessUpdateSources : public IUpdateSources {
 public:
  std::wstring GetDownloadParameter(const std::wstring& name) override;
  std::wstring GetConfigId() override;
  std::shared_ptr<http::Settings> CreateHttpSettings() override;
  nlohmann::ordered_json CheckForUpdates(const std::shared_ptr<http::Settings>& settings,
                                         const std::string& configId, const std::string& downloadLink,
                                         const std::string& params, std::string& replyUrl) override;
  void TestConnection(const std::shared_ptr<http::Settings>& settings, const std::string& url) override;
};

}  // namespace TrelisInstaller
