// The per-edition clean-up steps: unregistering an edition's services, server
// programs and add-ins, and listing what remains of it in the file system
// and the registry.
#pragma once

#include <string>
#include <vector>

#include "removal/EditionTable.h"

namespace RemovalTool {

// Row by row of the service table: stop the service and run its program with
// "/unregserver" from the Program Files folder, then from the native one.
void UnregisterServices(const EditionData& edition);
// Each add-in library present in the Program Files folder, then in the
// native one, is unregistered by the system's regsvr32.exe.
void UnregisterAddins(const EditionData& edition);

// Every file and folder in the edition's folders (each folder once, in text
// order), then its shortcuts on the all-users desktop and in Quick Launch.
std::vector<std::wstring> GetInstalledFiles(const EditionData& edition);

std::wstring SoftwareKeyPath(const EditionData& edition);
std::wstring DefaultUserKeyPath(const EditionData& edition);
// The edition's registry keys that exist, deepest first: the software key
// trees of the user and of the machine, its service keys, its Uninstall key,
// the default user's tree. A key that cannot be read ends the listing; what
// was found before it is returned, deepest first too.
std::vector<std::wstring> GetRegistryKeys(const EditionData& edition);

}  // namespace RemovalTool
