// The setup-log post of the analytics.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/Settings.h"

// The stage service when `devMode` is true, production when false, else as
// IsInstallerDevMode() says; URL and token always of the same service.
std::string GetSetupLogUrl(const std::optional<bool>& devMode);
std::string GetSetupLogToken(const std::optional<bool>& devMode);

// Posts `json` as it is; true for status 200, false for other statuses below
// 400. Throws server_error (the reply body as message) from 400 on, and the
// client's exceptions; cancel_error once the settings are abandoned.
bool Request_SetupLog(const std::string& json, const std::shared_ptr<http::Settings>& settings,
                      const std::optional<bool>& devMode = std::nullopt);
