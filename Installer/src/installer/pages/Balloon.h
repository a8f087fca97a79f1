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

// The kind's name in log lines.
constexpr const char* BalloonName(Balloon_t type) {
  switch (type) {
    case Balloon_t::Progress:
      return "Progress";
    case Balloon_t::GoInBackground:
      return "GoInBackground";
    case Balloon_t::AutoUpdate:
      return "AutoUpdate";
    case Balloon_t::Interrupted:
      return "Interrupted";
    case Balloon_t::Failed:
      return "Failed";
    case Balloon_t::Completed:
      return "Completed";
  }
  return "";
}

}  // namespace TrelisInstaller
