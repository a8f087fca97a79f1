// The failure of a self-update step: an English description for the log and
// analytics, and the message shown to the user.
#pragma once

#include <string>
#include <utility>

namespace TrelisInstaller {

struct UpdateError {
  UpdateError(std::wstring description, std::wstring message)
      : description(std::move(description)), message(std::move(message)) {}

  std::wstring description;
  std::wstring message;
};

}  // namespace TrelisInstaller
