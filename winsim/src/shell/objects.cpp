// The shell's automation objects, as the desktop shell offers them: the
// shell-windows collection finds the desktop window while the shell runs; its
// browser's active view gives the folder view, whose application object
// starts programs as the desktop user.
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/machine.h>
#include <winsim/shell.h>
#include <winsim/text.h>

#include "execute.h"
#include "shell_link.h"

namespace winsim::shell {
namespace {

constexpr LONG kDesktopWindow = 0x00010010;

using com::DispatchObject;
using com::Give;

// The text of an optional string argument: empty when absent.
bool TextOf(const VARIANT& value, std::wstring& text) {
  if (value.vt == VT_EMPTY || value.vt == VT_ERROR || value.vt == VT_NULL) {
    text.clear();
    return true;
  }
  if (value.vt != VT_BSTR) return false;
  text = value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
  return true;
}

class ShellApplication : public DispatchObject<IShellDispatch2> {
 public:
  HRESULT ShellExecute(BSTR file, VARIANT arguments, VARIANT directory, VARIANT operation, VARIANT) override {
    ExecuteRequest request;
    if (!file || !TextOf(arguments, request.parameters) || !TextOf(directory, request.directory) ||
        !TextOf(operation, request.verb))
      return E_INVALIDARG;
    request.file.assign(file, SysStringLen(file));
    // The desktop shell starts the program; when it has gone, so has this object.
    const auto shell = DesktopShellProcess();
    if (!shell) return RPC_E_DISCONNECTED;
    request.parentPid = *shell;
    request.elevated = EqualsNoCase(request.verb, L"runas") && Machine::Current().IsAdmin();
    DWORD error = ERROR_SUCCESS;
    if (HANDLE process = Execute(request, error)) CloseHandle(process);
    return S_OK;
  }
};

class FolderView : public DispatchObject<IShellFolderViewDual> {
 public:
  HRESULT get_Application(IDispatch** application) override {
    if (!application) return E_POINTER;
    return Give(new ShellApplication, IID_IDispatch, reinterpret_cast<void**>(application));
  }
};

class DesktopView : public com::Object<IShellView> {
 public:
  HRESULT GetItemObject(UINT item, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (item != SVGIO_BACKGROUND) return E_NOINTERFACE;  // nothing is selected on the desktop
    return Give(new FolderView, iid, object);
  }
};

class DesktopBrowser : public com::Object<IShellBrowser> {
 public:
  HRESULT QueryActiveShellView(IShellView** view) override {
    if (!view) return E_POINTER;
    return Give(new DesktopView, IID_IShellView, reinterpret_cast<void**>(view));
  }
};

class DesktopWindow : public DispatchObject<IDispatch, IServiceProvider> {
 public:
  HRESULT QueryService(REFGUID service, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (service != SID_STopLevelBrowser) return E_NOINTERFACE;
    return Give(new DesktopBrowser, iid, object);
  }
};

class ShellWindows : public DispatchObject<IShellWindows> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = DesktopShellProcess() ? 1 : 0;
    return S_OK;
  }
  HRESULT FindWindowSW(VARIANT*, VARIANT*, int windowClass, LONG* window, int options,
                       IDispatch** dispatch) override {
    if (!window || ((options & SWFO_NEEDDISPATCH) && !dispatch)) return E_POINTER;
    *window = 0;
    if (dispatch) *dispatch = nullptr;
    if (windowClass != SWC_DESKTOP || !DesktopShellProcess()) return S_FALSE;
    *window = kDesktopWindow;
    if (options & SWFO_NEEDDISPATCH)
      return Give(new DesktopWindow, IID_IDispatch, reinterpret_cast<void**>(dispatch));
    return S_OK;
  }
};

HRESULT CreateShellWindows(IUnknown* outer, REFIID iid, void** object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return Give(new ShellWindows, iid, object);
}

const bool g_registered = [] {
  com::RegisterClass(CLSID_ShellWindows, &CreateShellWindows);
  com::RegisterClass(CLSID_ShellLink, &CreateShellLink);
  return true;
}();

}  // namespace
}  // namespace winsim::shell

// Referenced by the link options of winsim_shell, so that every program that
// links the area keeps this file and its class registration.
extern "C" const bool winsim_shell_classes = winsim::shell::g_registered;
