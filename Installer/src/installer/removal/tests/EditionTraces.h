// What an installed earlier edition leaves on the current machine that its
// removal takes away, in the places its setup (as EditionInstaller does it)
// writes: each module's registration, its folders, shortcuts, registry keys in
// each view, every service it registers and the classes of its
// PDF-creation server. A test asks which of them are there to see an edition
// removed (none left) or left whole (none missing).
#pragma once

#include <string>
#include <vector>

#include "removal/EditionTable.h"

namespace RemovalTool::testing {

// The edition's places that are there now, each named ("folder C:\...").
std::vector<std::string> EditionPlacesLeft(EditionId id);
// The places of the installed edition that are not there now.
std::vector<std::string> EditionPlacesMissing(EditionId id);

}  // namespace RemovalTool::testing
