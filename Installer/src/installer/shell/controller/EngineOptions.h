// What the process sets once, before its first window: its DPI awareness and
// the HTML engine's process-wide options.
#pragma once

namespace TrelisInstaller {

// Per-monitor awareness from Windows 8 on (shcore), else the system-wide one (user32).
void SetDpiAwareness();
// Scripts may evaluate and nothing more; option 420 is on.
void SetEngineOptions();

}  // namespace TrelisInstaller
