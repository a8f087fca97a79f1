// The steps of an earlier edition's removal that are neither closing,
// uninstalling nor cleaning up: its identity texts, the check that no module
// is left, and its statistics library's unregistration.
#pragma once

#include <set>
#include <stdexcept>
#include <string>

#include "removal/EditionTable.h"
#include "removal/ProductId.h"
#include "removal/SharedItems.h"

namespace RemovalTool {

// A removal that left a module of the edition installed: nothing of it is deleted.
class ModulesLeftError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "InstallationID" of HKLM "Software\<edition>" and "params" of its "Links"
// subkey, in the 64-bit view on 64-bit Windows; empty when missing,
// unreadable, not a string or longer than 1024 characters.
std::wstring ReadInstallationId(const EditionData& edition);
std::wstring ReadLinksParams(const EditionData& edition);

// Throws ModulesLeftError when the walk was stopped or Windows Installer
// still lists a module of the edition.
void EnsureModulesGone(const EditionData& edition, bool walkStopped);

// The statistics library is unregistered by the system's regsvr32, waited
// for, only when nobody but SYSTEM and the administrators can change it and
// its folder; then (and without running anything otherwise) the classes
// whose InprocServer32 still names it are deleted in both registry views.
void UnregisterStatisticsLibrary(const EditionData& edition, const KeptItems& keep);

std::set<EditionId> EditionsOf(const std::set<pdfproducts::ProductID>& products);

}  // namespace RemovalTool
