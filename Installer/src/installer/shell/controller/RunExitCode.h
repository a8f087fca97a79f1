// The exit code that a flow of the interface run settled on. A run without a
// window (the quiet removal, the temporary copy of a scheduled check) has no
// other way to tell its starter: the entry returns this code once the run's
// loop has ended, in place of the loop's own result.
#pragma once

#include <optional>

namespace TrelisInstaller {

// Any thread; a later call replaces the code.
void SetRunExitCode(int code);
// Nothing until a flow has set a code.
std::optional<int> GetRunExitCode();

}  // namespace TrelisInstaller
