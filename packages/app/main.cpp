// quorvel.exe: the product's application as the module package installs it.
// Started by its user it shows its window "Quorvel 20" and serves the
// application's automation object (WndInfoStorageObject.h) to the installer
// until the window closes. Started by COM with "-Embedding" it serves the
// object without a window and ends when the last object goes. machine.json
// "/programs/<image path>" picks its answers (AppSettings.h).
#include <winsim/cmdline.h>
#include <winsim/com.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "AppSettings.h"
#include "WndInfoStorageObject.h"
#include "integration/WndInfoStorage.h"

namespace {

constexpr wchar_t kWindowClass[] = L"QuorvelApplicationWindow";
constexpr wchar_t kWindowTitle[] = L"Quorvel 20";

LRESULT WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

HWND CreateMainWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &WindowProcedure;
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&windowClass)) return nullptr;
  return CreateWindowExW(0, kWindowClass, kWindowTitle, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
}

bool StartedByCom() {
  for (const std::wstring& argument : winsim::cmdline::Split(GetCommandLineW()))
    if (winsim::EqualsNoCase(argument, L"-Embedding") || winsim::EqualsNoCase(argument, L"/Embedding"))
      return true;
  return false;
}

}  // namespace

int main() {
  const QuorvelApp::AppSettings settings =
      QuorvelApp::LoadAppSettings(winsim::process::CurrentProcess().imagePath);
  const bool embedding = StartedByCom();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const DWORD thread = GetCurrentThreadId();
  HWND window = nullptr;
  if (!embedding) {
    window = CreateMainWindow();
    if (!window) return 2;
    // The window keeps the server running, whatever clients come and go.
    CoAddRefServerProcess();
  }
  QuorvelApp::ServerEvents events;
  events.close = [window] {
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  };
  events.released = [thread] { PostThreadMessageW(thread, WM_QUIT, 0, 0); };
  IClassFactory* factory = QuorvelApp::CreateWndInfoStorageFactory(settings, events);
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(WSLib::CLSID_WndInfoStorage, factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
  factory->Release();
  if (SUCCEEDED(hr)) hr = CoResumeClassObjects();
  if (FAILED(hr)) return 3;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}
