// The module names that an application's request may carry.
#pragma once

#include <string>

namespace TrelisInstaller {

// The checked names of a module text: up to 1024 characters without quotes
// or control characters, split at commas and blanks, every name one of a
// module or a feature; joined by commas. Empty when the text fails.
std::wstring CheckedModuleNames(const std::wstring& text);

}  // namespace TrelisInstaller
