// The window-level engine calls.
#include <cstring>

#include <winsim/text.h>
#include <winsim/user.h>

#include "cascade.h"
#include "input.h"
#include "loader.h"
#include "window_state.h"

namespace html {
namespace {

// LoadDocument finishes before SetRoot is entered, so the swap of roots comes after the whole
// load.
void LoadInto(WindowState& w, std::string_view bytes, const std::wstring& url) {
  SetRoot(w, LoadDocument(w, bytes, url));
}

}  // namespace

BOOL SetCallback(HWND hwnd, HostCallback callback, void* param) {
  if (!hwnd) return FALSE;
  auto w = AddWindow(hwnd);
  w->callback = callback;
  w->callbackParam = param;
  return TRUE;
}

BOOL SetOption(HWND hwnd, UINT option, UINT_PTR value) {
  if (hwnd) AddWindow(hwnd)->options[option] = value;
  return TRUE;
}

BOOL LoadHtml(HWND hwnd, const BYTE* html, UINT size, const wchar_t* baseUrl) {
  // A null pointer passes only with size 0, which loads an empty document.
  if (!hwnd || (!html && size)) return FALSE;
  auto w = AddWindow(hwnd);
  LoadInto(*w, std::string_view(reinterpret_cast<const char*>(html), size), baseUrl ? baseUrl : L"");
  return TRUE;
}

BOOL LoadFile(HWND hwnd, const wchar_t* url) {
  if (!hwnd || !url) return FALSE;
  auto w = AddWindow(hwnd);
  auto data = RequestData(*w, url, nullptr);
  // Leaves before LoadInto, so a failed request does not replace the document the window has.
  if (!data) return FALSE;
  LoadInto(*w, *data, url);
  return TRUE;
}

BOOL DataReady(HWND hwnd, const wchar_t* uri, const BYTE* data, UINT size) {
  auto w = WindowOf(hwnd);
  // Data is taken only while pendingData points to a place for it; at other times the call fails
  // and stores nothing.
  if (!w || !w->pendingData || (!data && size)) return FALSE;
  *w->pendingData = std::string(reinterpret_cast<const char*>(data), size);
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  return WindowOf(hwnd) ? TRUE : FALSE;
}

UINT GetMinWidth(HWND hwnd) {
  auto w = WindowOf(hwnd);
  // 0 stands for an unknown window or one without a document.
  return w && w->root ? DeclaredMinimum(w->root, "min-width", w->mediaVars) : 0;
}

UINT GetMinHeight(HWND hwnd, UINT width) {
  auto w = WindowOf(hwnd);
  return w && w->root ? DeclaredMinimum(w->root, "min-height", w->mediaVars) : 0;
}

BOOL SetMediaVars(HWND hwnd, const Value* mediaVars) {
  auto w = WindowOf(hwnd);
  auto* map = mediaVars ? std::get_if<std::map<std::wstring, Value>>(&mediaVars->data) : nullptr;
  if (!w || !map) return FALSE;
  // Merges into the present variables: names absent from the map keep their values. Strings are
  // stored as they are, an int 96 becomes L"96", and a value of another type removes the name.
  for (const auto& [name, value] : *map) {
    if (auto* text = std::get_if<std::wstring>(&value.data)) {
      w->mediaVars[name] = *text;
    } else if (auto* number = std::get_if<int>(&value.data)) {
      w->mediaVars[name] = std::to_wstring(*number);
    } else {
      w->mediaVars.erase(name);
    }
  }
  return TRUE;
}

LONG_PTR ProcND(HWND hwnd, UINT message, UINT_PTR wParam, LONG_PTR lParam, BOOL* handled) {
  if (handled) *handled = FALSE;
  auto w = WindowOf(hwnd);
  if (!w) return 0;
  LONG_PTR result = 0;
  bool consumed = false;
  if (message == WM_DESTROY) {
    // consumed stays false here and in the show branch, so the window procedure is told to go on
    // with its own handling.
    RemoveWindow(hwnd);
  } else if (message == WM_SHOWWINDOW && wParam && !w->shown && IsWindowVisible(hwnd)) {
    // Set before the event goes out, so a handler that causes another show message does not
    // trigger a second one.
    w->shown = true;
    if (Element* root = w->root) {
      // A handler may load another document and so replace the root; this reference keeps the
      // element valid until SendEvent is back.
      AddRef(root);
      SendEvent(root, VISUAL_STATUS_CHANGED, root, 0, nullptr);
      Release(root);
    }
  } else if (message == AutomationMessage()) {
    consumed = RunRequest(*w, lParam);
  } else {
    // Only this branch can set result; the others answer 0.
    consumed = HandleInput(*w, message, wParam, lParam, result);
  }
  if (handled) *handled = consumed ? TRUE : FALSE;
  return result;
}

void Shutdown() {
  RemoveAllWindows();
}

}  // namespace html
