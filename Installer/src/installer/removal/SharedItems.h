// What an earlier edition shares with another: the editions 2012 to 2014 one
// Programs and Features key; 2015 and its sixth update the software key, the
// ProgID, the shortcuts and the folders; every edition the maker's company
// folder with the maker's other products.
#pragma once

#include <set>

#include "removal/EditionTable.h"

namespace RemovalTool {

struct KeptItems {
  // The Programs and Features key stays.
  bool uninstallKey = false;
  // The software keys, ProgID, shortcuts, folders and statistics library stay.
  bool productItems = false;
};

// What of `edition` stays because one of the `staying` editions shares it.
KeptItems SharedWithStaying(const EditionData& edition, const std::set<EditionId>& staying);

// Whether Windows Installer lists a product whose publisher is one of the
// earlier maker's names.
bool EarlierMakerProductInstalled();

}  // namespace RemovalTool
