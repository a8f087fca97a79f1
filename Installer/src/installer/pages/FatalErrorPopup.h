// The installation-fatal-error popup, shown at most once per process. The
// options reach it here, below the page framework; the popups register the
// dialog that shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace TrelisInstaller {

// Shows the server failure with its code: 0 when this is the first call of
// the process, -1 (nothing shown) after that. The first call without a
// registered dialog writes the failure as an Error line.
int ShowFatalErrorPopup(const std::string& details, std::uint64_t errorCode);

// The dialog of the popup (empty: none).
void SetFatalErrorDialog(std::function<void(const std::string&, std::uint64_t)> show);

}  // namespace TrelisInstaller
