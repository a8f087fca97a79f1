#include "config/JsonSettingsManagerImpl.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include <winsim/files.h>
#include <winsim/module.h>
#include <winsim/text.h>

#include "config/ResourceReader.h"

namespace TrelisInstaller {

namespace {
constexpr WORD kValidatorId = 10007;
}

JsonSettingsManagerImpl::JsonSettingsManagerImpl() = default;
JsonSettingsManagerImpl::~JsonSettingsManagerImpl() = default;

bool JsonSettingsManagerImpl::ValidateInstallerSettings(const nlohmann::json& settings) {
  messages.clear();
  const std::string text = _ReadResource(GetModuleHandleW(nullptr), kValidatorId, L"settings");
  if (text.empty()) {
    messages.push_back("Error. Installer cannot load validator.json.");
    return false;
  }
  nlohmann::json validator;
  try {
    validator = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    messages.push_back("Error. File validator.json content doesn't correspond to json format.");
    return false;
  }
  try {
    const nlohmann::json document{{"installerSettings", settings.at("installerSettings")}};
    return Validate(document, validator);
  } catch (const std::exception& e) {
    messages.push_back(e.what());
    return false;
  }
}

bool JsonSettingsManagerImpl::ValidateFile(const std::wstring& path) {
  messages.clear();
  const std::string name = winsim::ToUtf8(path);
  std::ifstream in;
  try {
    const auto host = winsim::files::ResolveHostPath(path);
    std::error_code ec;
    if (!std::filesystem::exists(host, ec))
      messages.push_back("Error. File \"" + name + "\" does not exist.");
    in.open(host, std::ios::binary);
  } catch (const std::exception&) {
    messages.push_back("Error. File \"" + name + "\" does not exist.");
  }
  if (!in.is_open()) {
    messages.push_back("Error. File \"" + name + "\" can not be opened.");
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception&) {
    messages.push_back("Error. File \"" + name + "\" content doesn't correspond to json format.");
    return false;
  }
  return ValidateInstallerSettings(document);
}

}  // namespace TrelisInstaller
