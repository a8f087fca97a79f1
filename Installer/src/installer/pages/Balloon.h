// The kinds of balloon the main frame shows while the installer works
// without its main window.
#pragma once

namespace TrelisInstaller {

enum class Balloon_t : int {
  Progress = 0,
  GoInBackground = 1,
  AutoUpdate = 2,
  Interrupted = 3,
  Failed = 4,
  Completed = 5,
};

}  // namespace TrelisInstaller
