/*
 * Adds the demo service's address to the machine's endpoint map on construction and takes it out
 * on destruction. Both steps read the map afresh from the configuration file, change only their
 * own names and store the whole map again, so entries of others survive.
 */
#include "demo_endpoints.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include <winsim/host_file.h>

namespace demo {
namespace {

constexpr char kEndpoints[] = "/network/endpoints";

// machine.json's endpoints as the file holds them now (another program may have changed them).
nlohmann::json CurrentEndpoints(const winsim::Machine& machine) {
  const auto text = winsim::hostfile::Read(machine.ConfigFile());
  if (!text) throw winsim::MachineError(machine.ConfigFile().string() + ": cannot be read");
  // Malformed text does not throw here; it counts as having no endpoints, like a missing map.
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  const nlohmann::json::json_pointer pointer(kEndpoints);
  if (!document.is_object() || !document.contains(pointer) || !document.at(pointer).is_object())
    return nlohmann::json::object();
  return document.at(pointer);
}

}  // namespace

PublishedEndpoints::PublishedEndpoints(winsim::Machine& machine, const std::vector<std::string>& hosts,
                                       unsigned short port)
    : machine_(machine), address_("127.0.0.1:" + std::to_string(port)) {
  nlohmann::json endpoints = CurrentEndpoints(machine_);
  for (const std::string& host : hosts) {
    names_.push_back(host + ":443");
    endpoints[names_.back()] = address_;
  }
  machine_.SetSetting(kEndpoints, endpoints.dump());
}

PublishedEndpoints::~PublishedEndpoints() {
  // An exception leaving a destructor would end the program, so a failure is only reported.
  try {
    nlohmann::json endpoints = CurrentEndpoints(machine_);
    for (const std::string& name : names_)
      if (endpoints.contains(name) && endpoints.at(name) == address_) endpoints.erase(name);
    machine_.SetSetting(kEndpoints, endpoints.dump());
  } catch (const std::exception& e) {
    std::cerr << "quorvel-demo-service: the machine's endpoints stay: " << e.what() << "\n";
  }
}

}  // namespace demo
