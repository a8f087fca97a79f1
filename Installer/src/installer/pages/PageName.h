// The name of a page in logs and analytics, taken from its presenter's type.
#pragma once

#include <string>

namespace TrelisInstaller {

// From a type's printable name: every "class " and "struct " erased, the
// leading "TrelisInstaller::" dropped, and everything from "Presenter" on cut
// ("TrelisInstaller::WelcomePresenter" gives "Welcome").
std::string PageNameFromTypeName(std::string typeName);

}  // namespace TrelisInstaller
