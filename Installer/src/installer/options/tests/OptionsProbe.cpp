// Starts as the installer starts (its log, its settings, its run options)
// and prints the run's start-up state as one JSON object. With
// "/probe-save-proxy" it saves the loaded proxy record first; with
// "/probe-msi-properties=MODULE" and "/probe-package=PATH" it adds the
// module's Windows Installer properties for that package, after
// "/probe-main-features=N" (decimal) has set the main module's feature bits.
// "/probe-temporary-name=DIGITS" gives the files it writes the temporary
// name "<name>.tmp.DIGITS" (16 hexadecimal digits).
#include <nlohmann/json.hpp>

#include <iostream>
#include <set>

#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "folders/ProductFolders.h"
#include "folders/UiLanguage.h"
#include "fs/AtomicFileWriter.h"
#include "log/Log.h"
#include "log/LogStartup.h"
#include "msi/MsiDatabase.h"
#include "options/OptionsImpl.h"
#include "settings/InstallerSettingsImpl.h"

namespace {

using nlohmann::json;
using namespace TrelisInstaller;

json Texts(const PropertyMap& map) {
  json object = json::object();
  for (const auto& [name, value] : map) object[winsim::ToUtf8(name)] = winsim::ToUtf8(value);
  return object;
}

}  // namespace

int main() {
  Log::StartLogging(GetLogDir());
  const CommandLine& commandLine = CommandLine::Instance();
  if (commandLine.HasParam(L"/probe-temporary-name"))
    FSUtilBase::SetTemporaryNameForTesting(commandLine.GetParam(L"/probe-temporary-name"));
  InstallerSettingsImpl& settings = InstallerSettingsImpl::Instance();
  json state{{"valid", settings.IsValid()},
             {"uiLanguage", GetUiLanguage()},
             {"logDir", winsim::ToUtf8(GetLogDir())}};
  if (settings.IsValid()) {
    Options::OptionsImpl& options = Options::OptionsImpl::Instance();
    if (commandLine.HasParam(L"/probe-save-proxy")) options.SaveProxy();
    if (commandLine.HasParam(L"/probe-main-features"))
      options.SetMainModuleFeatures(
          static_cast<FeatureBits>(std::stoul(commandLine.GetParam(L"/probe-main-features"))));
    if (commandLine.HasParam(L"/probe-msi-properties")) {
      // The command line keeps values in lower case; the package path is taken as written.
      const std::wstring arguments = commandLine.GetArguments();
      const size_t at = arguments.find(L"/probe-package=");
      const std::wstring package =
          at == std::wstring::npos ? L"" : arguments.substr(at + 15, arguments.find(L' ', at) - at - 15);
      std::set<std::wstring> features;
      MsiDatabase database;
      if (database.Open(package)) database.GetFeatureNames(features);
      state["msiProperties"] =
          Texts(options.GetMsiPropertiesForModule(commandLine.GetParam(L"/probe-msi-properties"), features));
    }
    json properties = json::object(), features = json::object();
    for (const auto& [module, map] : options.GetModulesMsiProperties())
      properties[winsim::ToUtf8(module)] = Texts(map);
    for (const auto& [module, bits] : options.GetModulesFeatures()) features[winsim::ToUtf8(module)] = bits;
    const auto proxy = options.GetProxyInfo();
    state.update({{"optionFlags", options.GetOptionFlags()},
                  {"showFlags", settings.GetShowFlags()},
                  {"modules", options.GetModules()},
                  {"moduleProperties", properties},
                  {"moduleFeatures", features},
                  {"commonProperties", Texts(options.GetCommonMsiProperties())},
                  {"installFolder", winsim::ToUtf8(options.GetInstallFolder())},
                  {"installLogMode", winsim::ToUtf8(options.GetInstallLogMode())},
                  {"proxy",
                   {{"ip", proxy->ip},
                    {"port", proxy->port},
                    {"user", proxy->user},
                    {"useProxy", proxy->useProxy},
                    {"requiresAuthentication", proxy->requiresAuthentication}}},
                  {"configChanged", settings.IsConfigChanged()},
                  {"installedModulesAtStart", options.GetInstalledModulesAtStart()},
                  {"appVersion", options.GetAppVersion().ToString()},
                  {"availableMain", options.GetAvailableFeaturesOfMainModule()},
                  {"availableCreate", options.GetAvailableFeaturesOfCreateModule()},
                  {"installationID", winsim::ToUtf8(settings.GetOrGenerateInstallationID())}});
    options.Cleanup();
  }
  std::cout << state.dump() << std::endl;
  Log::GetLogger().reset();
  return 0;
}
