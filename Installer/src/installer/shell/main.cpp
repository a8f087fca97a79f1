// Entry point of the installer. For now it carries out the tool runs: the
// build of a configured copy ("-build") and the extraction of the embedded
// configuration ("/extract_app_config"); any other start ends at once. An
// exception that no tool run handles is logged and ends the run with code 1.
#include <winsim/module.h>

#include <exception>

#include "commandline/CommandLine.h"
#include "config/FileBuilder.h"
#include "config/ResourceReader.h"
#include "folders/ProductFolders.h"
#include "log/Log.h"
#include "log/LogStartup.h"

int main() {
  Log::StartLogging(TrelisInstaller::GetLogDir());
  int code = 0;
  try {
    if (const auto built = TrelisInstaller::BuildFile(GetModuleHandleW(nullptr))) {
      code = *built;
      if (code != 0) {
        LOG_INST(Error) << "Build failed, code " << code;
      }
    } else if (CommandLine::Instance().HasParam(L"/extract_app_config")) {
      code = TrelisInstaller::ExtractJsonSettings() ? 0 : 1;
    }
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    code = 1;
  } catch (...) {
    LOG_INST(Error) << "Unknown error!";
    code = 1;
  }
  Log::GetLogger().reset();
  return code;
}
