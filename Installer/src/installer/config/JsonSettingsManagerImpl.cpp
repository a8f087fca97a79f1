/*
 * Checks the "installerSettings" of a document against the rules embedded in the executable.
 * ValidateFile loads a document and hands it to ValidateInstallerSettings, which parses the
 * embedded rules and passes both to the base class's Validate. Failures are recorded in `messages`
 * and give a false result.
 */
#include "config/JsonSettingsManagerImpl.h"

#include <nlohmann/json.hpp>

#include <winsim/module.h>
#include <winsim/text.h>

#include "config/JsonText.h"
#include "config/ResourceReader.h"
#include "config/SettingsFile.h"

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
  // Parsed afresh for each call, because Validate changes the validator it is given.
  nlohmann::json validator;
  try {
    validator = ParseJson(text);
  } catch (const nlohmann::json::exception&) {
    messages.push_back("Error. File validator.json content doesn't correspond to json format.");
    return false;
  }
  try {
    // Only this member is passed on, so the document's other members draw no warnings as unknown.
    // When it is missing, at() throws, which ends in a message and false.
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
  if (!FileExists(path)) messages.push_back("Error. File \"" + name + "\" does not exist.");
  nlohmann::json document;
  switch (LoadJsonFile(path, document)) {
    case JsonLoad::CannotOpen:
      messages.push_back("Error. File \"" + name + "\" can not be opened.");
      return false;
    case JsonLoad::NotJson:
      messages.push_back("Error. File \"" + name + "\" content doesn't correspond to json format.");
      return false;
    case JsonLoad::Ok:
      break;
  }
  return ValidateInstallerSettings(document);
}

}  // namespace TrelisInstaller
