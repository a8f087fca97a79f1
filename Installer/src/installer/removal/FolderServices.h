// The services that run a program from an earlier edition's folders, as its
// setup or a later tool registered them, whether or not its packages did.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "removal/EditionTable.h"

namespace RemovalTool {

// The program that a service's ImagePath names, environment strings
// expanded: the quoted first token, else the text up to and with its first
// ".exe"; normalized. Empty for a text that names no full path or has a "."
// or ".." step.
std::wstring ServiceImageProgram(const std::wstring& imagePath);

// Stops and deletes every service whose program lies in one of `folders`
// (full paths). Services that cannot be listed, read or deleted stay.
void DeleteServicesIn(const std::vector<std::wstring>& folders);

// Stops and deletes the services that the edition's table names and no table
// of the `staying` editions does: for an edition whose folders one that stays
// shares, so that the services run from them may be that edition's.
void DeleteOwnServices(const EditionData& edition, const std::set<EditionId>& staying);

}  // namespace RemovalTool
