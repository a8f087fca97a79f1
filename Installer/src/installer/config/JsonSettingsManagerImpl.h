// JsonSettingsManager with the installer's own validation rules, the
// validator.json that the running executable carries (resource "settings"
// 10007), applied to a document's "installerSettings".
#pragma once

#include "config/JsonSettingsManager.h"

namespace TrelisInstaller {

class JsonSettingsManagerImpl : public JsonSettingsManager {
 public:
  JsonSettingsManagerImpl();
  ~JsonSettingsManagerImpl() override;

  // True when the document's "installerSettings" meets the embedded rules.
  virtual bool ValidateInstallerSettings(const nlohmann::json& settings);
  // Loads a settings document from a file (Windows path) and validates it so.
  virtual bool ValidateFile(const std::wstring& path);
};

}  // namespace TrelisInstaller
