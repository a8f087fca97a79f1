/*
 * Sets the process's DPI awareness through functions looked up at run time, and two global options
 * of the HTML engine.
 */
#include "controller/EngineOptions.h"

#include <winsim/html.h>
#include <winsim/module.h>
#include <winsim/sysinfo.h>

#include "os/OsVersion.h"

namespace TrelisInstaller {
namespace {

constexpr unsigned kWindows8 = 6;
constexpr int kPerMonitorDpiAware = 2;
constexpr UINT kAllowEval = 4;
constexpr UINT kOption420 = 420;

using SetProcessDpiAwarenessFn = HRESULT (*)(int);
using SetProcessDPIAwareFn = BOOL (*)();

bool IsWindows8OrLater() {
  static const bool later = OsVersion::Instance().GetVersion() >= kWindows8;
  return later;
}

}  // namespace

void SetDpiAwareness() {
  if (IsWindows8OrLater()) {
    // The function is looked up by name instead of linked, so the executable still loads on a
    // Windows that lacks it. Without Shcore.dll the awareness stays as it was; the user32 call is
    // not tried instead.
    HMODULE shcore = LoadLibraryW(L"Shcore.dll");
    if (!shcore) return;
    if (const auto set =
            reinterpret_cast<SetProcessDpiAwarenessFn>(GetProcAddress(shcore, "SetProcessDpiAwareness")))
      set(kPerMonitorDpiAware);
    FreeLibrary(shcore);
    return;
  }
  if (const auto set = reinterpret_cast<SetProcessDPIAwareFn>(
          GetProcAddress(GetModuleHandleW(L"User32.dll"), "SetProcessDPIAware")))
    set();
}

void SetEngineOptions() {
  // The null window makes the option apply to the whole process.
  html::SetOption(nullptr, html::OPTION_SCRIPT_RUNTIME_FEATURES, kAllowEval);
  html::SetOption(nullptr, kOption420, 1);
}

}  // namespace TrelisInstaller
