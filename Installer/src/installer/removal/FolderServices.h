// The services that run a program from an earlier edition's folders, as its
// setup or a later tool registered them, whether or not its packages did.
#pragma once

#include <string>
#include <vector>

namespace RemovalTool {

// The program that a service's ImagePath names, environment strings
// expanded: the quoted first token, else the text up to and with its first
// ".exe"; normalized. Empty for a text that names no full path or has a "."
// or ".." step.
std::wstring ServiceImageProgram(const std::wstring& imagePath);

// Stops and deletes every service whose program lies in one of `folders`
// (full paths). Services that cannot be listed, read or deleted stay.
void DeleteServicesIn(const std::vector<std::wstring>& folders);

}  // namespace RemovalTool
