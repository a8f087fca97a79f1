// The command line of quorvel-demo-service.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace demo {

// A module the download server serves: its name in the module address and its packages' name prefix.
struct Module {
  const char* name;
  const char* prefix;
};
inline constexpr Module kModules[] = {
    {"main", "quorvel-20-startup-"}, {"edit", "quorvel-20-edit-module-"}, {"ocr", "quorvel-20-ocr-module-"}};

// The build's own installer version: the update service's answer and the modules served, unless told
// otherwise.
inline constexpr char kInstallerVersion[] = "20.0.10.3187";

struct Options {
  std::string machineFolder;                    // empty: no machine is told about the service
  std::map<std::string, std::string> failures;  // module -> "404", "stall" or "slow"
  nlohmann::ordered_json offeredVersion;        // the update reply's version object
  std::string offeredFile;                      // empty: no installer is served
  std::string offeredLink;
  std::filesystem::path packages;
  std::string modulesVersion = kInstallerVersion;
};

// The update reply's version object of "a.b.c.d"; nothing when the text is not four numbers.
std::optional<nlohmann::ordered_json> ParseVersion(const std::string& text);

// Reads the arguments into `options` (which start as the defaults). Answers the exit code when the process
// ends here: 0 once the usage was asked for and printed on the standard output, 2 once a problem and the
// usage were printed on the error output.
std::optional<int> ReadOptions(int argc, char** argv, Options& options);

}  // namespace demo
