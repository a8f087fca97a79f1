// The modules that an update removed in order to install them anew and that
// are not back yet. The update records them before it removes anything and
// each leaves the record once it is installed again, so that a run ended in
// between (killed, a lost power) leaves them for the next run that installs
// or updates the product, which adds them to its own modules. A removal of
// the product drops the record.
// HKLM "Software\Quorvel 20\Installation", value "Modules to put back": the
// modules' names, separated by blanks.
#pragma once

#include "tavr/ModulesConfiguration.h"

namespace TrelisInstaller {

// Adds `modules` to the record in one registry transaction; false, with a log
// line, when it cannot be written.
bool RecordModulesToPutBack(tavr::ModulesConfiguration modules);
// The recorded modules; None without a record. A value that is no short text
// is no record, and a name of no module counts for nothing.
tavr::ModulesConfiguration RecordedModulesToPutBack();
// The recorded modules that are not `installed`, which the run then adds to
// its own; None unless Main is among `installed`.
tavr::ModulesConfiguration MissingModulesToPutBack(tavr::ModulesConfiguration installed);
// Takes `modules` out of the record; the record goes with its last module.
void ForgetModulesToPutBack(tavr::ModulesConfiguration modules);

}  // namespace TrelisInstaller
