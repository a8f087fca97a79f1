// Build tool: signs a configuration document for the installer's resources.
//
//   quorvel_sign_config IN.json IMMUTABLE_PUBLIC.der SETTINGS_PUBLIC.der OUT.json
//
// Signs "applicationSettings"."immutable" with the first public key and the
// whole document with the second, keeping the member order of IN.json.
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

#include <winsim/host_file.h>

#include "config/JsonSettingsManager.h"

namespace {

std::string Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: quorvel_sign_config IN.json IMMUTABLE_PUBLIC.der SETTINGS_PUBLIC.der OUT.json\n";
    return 2;
  }
  try {
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(Read(argv[1]));
    JsonSettingsManager manager;
    manager.SignSettings(document, Read(argv[2]), Read(argv[3]));
    if (!manager.messages.empty() || !document.contains("signature")) {
      for (const auto& message : manager.messages) std::cerr << "quorvel_sign_config: " << message << "\n";
      return 1;
    }
    winsim::hostfile::WriteAtomic(argv[4], document.dump(2) + "\n");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quorvel_sign_config: " << e.what() << "\n";
    return 1;
  }
}
