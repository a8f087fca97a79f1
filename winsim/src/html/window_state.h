// The engine's record of each window it serves: host callback, event
// handlers, options, media variables and the loaded documents.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <winsim/html.h>

#include "element.h"
#include "stylesheet.h"

namespace html {

struct WindowState {
  HWND hwnd = nullptr;
  HostCallback callback = nullptr;
  void* callbackParam = nullptr;
  std::vector<HandlerEntry> handlers;
  std::map<UINT, UINT_PTR> options;
  MediaVars mediaVars;
  Element* root = nullptr;  // referenced
  std::vector<std::weak_ptr<Document>> documents;
  // While the host callback answers a load request: where DataReady puts the bytes.
  std::optional<std::string>* pendingData = nullptr;
};

// The window's record, or null when the engine does not serve it.
std::shared_ptr<WindowState> WindowOf(HWND hwnd);
std::shared_ptr<WindowState> WindowOfElement(const Element* e);
std::shared_ptr<WindowState> AddWindow(HWND hwnd);
// Forgets the window: its documents answer no window from now on.
void RemoveWindow(HWND hwnd);
void RemoveAllWindows();

// Replaces the window's document by `root` (referenced by the caller; the window takes it over).
void SetRoot(WindowState& w, Element* root);

void Report(std::wstring_view severity, std::wstring_view text);

}  // namespace html
