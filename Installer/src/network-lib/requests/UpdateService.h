// The update service's question: is there a newer installer?
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http/Settings.h"

// The service URL: stage when `devMode` is true, production when false, else
// as IsInstallerDevMode() says.
std::string GetUpdateServiceUrl(const std::optional<bool>& devMode);

// Posts this installer's description and returns the service's reply as
// parsed; an empty download link asks with the build's module server root.
// `replyUrl`, when given, receives the URL the reply came from (after
// redirects). Throws the http exceptions (server_error for a status above 399)
// and the JSON parse exception for a reply that is not JSON.
nlohmann::ordered_json Request_CheckForUpdates(const std::string& configId, const std::string& downloadLink,
                                               const std::string& downloadParams,
                                               const std::shared_ptr<http::Settings>& settings,
                                               const std::optional<bool>& devMode = std::nullopt,
                                               std::string* replyUrl = nullptr);
