// The proxy password as the user's app_options.json keeps it: protected for
// the current user by the system's data protection, as Base64 text, so that
// it is never stored in clear and opens for no other user or machine.
#pragma once

#include <optional>
#include <string>

namespace TrelisInstaller::Options {

// Throws std::runtime_error (with the system's error code, never the
// password) when the system cannot protect it.
std::string ProtectProxyPassword(const std::string& password);

// Nothing when `text` does not open for this user: made by another user or on
// another machine, or damaged.
std::optional<std::string> UnprotectProxyPassword(const std::string& text);

}  // namespace TrelisInstaller::Options
