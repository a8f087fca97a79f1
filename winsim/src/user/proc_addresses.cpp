// The functions of user32.dll and shcore.dll that programs look up by name
// (GetProcAddress), registered with the system's function table.
#include <winsim/sysinfo.h>
#include <winsim/user.h>

namespace {

template <class F>
FARPROC AsProc(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const bool g_registered = [] {
  winsim::RegisterProcAddress(L"user32.dll", "SetProcessDPIAware", AsProc(&SetProcessDPIAware));
  winsim::RegisterProcAddress(L"shcore.dll", "SetProcessDpiAwareness", AsProc(&SetProcessDpiAwareness));
  winsim::RegisterProcAddress(L"shcore.dll", "GetProcessDpiAwareness", AsProc(&GetProcessDpiAwareness));
  return true;
}();

}  // namespace

// Referenced by the link options of winsim_user, so that every program that
// links the area keeps this file and its registrations.
extern "C" const bool winsim_user_proc_addresses = g_registered;
