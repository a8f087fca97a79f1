// Writes the download parameters and the configuration document into an
// installer executable as its resources "DOWNLOAD" 10000 and "settings" 10005
// (language neutral), keeping all its other resources.
#pragma once

#include <string>

namespace TrelisInstaller {

// True when both resources were written; the failure is logged, and the last
// error tells why.
bool Inject(const std::wstring& path, const std::string& downloadText, const std::string& configText);

}  // namespace TrelisInstaller
